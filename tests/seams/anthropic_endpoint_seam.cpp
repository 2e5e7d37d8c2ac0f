// Linked as an object file of each test executable, so that the linker
// never takes the program's own anthropic_endpoint.o out of quillbox_core:
// that file defines nothing else, and this one defines the same function.
#include <mutex>
#include <string>
#include <utility>

#include "ai/anthropic_endpoint.h"
#include "seams/anthropic_endpoint_seam.h"

namespace qb {
namespace {

std::mutex& url_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& pointed_url() {
  static std::string url;
  return url;
}

}  // namespace

namespace test {

void point_anthropic_requests_at(std::string url) {
  std::lock_guard lock(url_mutex());
  pointed_url() = std::move(url);
}

}  // namespace test

std::string anthropic_messages_url() {
  std::lock_guard lock(url_mutex());
  return pointed_url().empty() ? std::string(kAnthropicMessagesUrl) : pointed_url();
}

}  // namespace qb
