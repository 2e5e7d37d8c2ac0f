#include "ai/provider_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/command_stop.h"

namespace qb {
namespace {

struct ReadState {
  std::string body;
  bool too_large = false;
};

// Stops the transfer as soon as the answer passes the size limit, so that a
// provider cannot fill the memory with one answer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<ReadState*>(user);
  std::size_t bytes = size * count;
  if (state->body.size() + bytes > kMaxProviderAnswerBytes) {
    state->too_large = true;
    return 0;
  }
  state->body.append(data, bytes);
  return bytes;
}

// Called by libcurl on the command thread while the request lasts (about
// once a second even while the provider is silent): a stop of the running
// command aborts the transfer.
int abort_when_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stop_requested() ? 1 : 0; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string timeout_text(std::chrono::milliseconds timeout) {
  long long seconds = (timeout.count() + 999) / 1000;
  return "The AI provider did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

std::string transport_text(CURLcode code, const char* detail) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return "Could not reach the AI provider: " + text;
}

}  // namespace

Result<ProviderHttpReply> post_provider_json(const std::string& url, const std::vector<std::string>& headers,
                                             const std::string& body, std::chrono::milliseconds timeout) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("Could not reach the AI provider: the HTTP client could not be created.");
  std::unique_ptr<curl_slist, HeaderListDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown) {
      header_list.release();
      header_list.reset(grown);
    }
  };
  add_header("Content-Type: application/json");
  // Without this libcurl may wait for a "100 Continue" on larger bodies.
  add_header("Expect:");
  for (const std::string& line : headers) add_header(line);

  ReadState read;
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A base URL is typed by the user; only web addresses are requested.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail(kStopped);
  if (read.too_large) return fail("The AI provider's answer is too large.");
  if (code == CURLE_OPERATION_TIMEDOUT) return fail(timeout_text(timeout));
  if (code != CURLE_OK) return fail(transport_text(code, error_text));
  ProviderHttpReply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(read.body);
  return reply;
}

}  // namespace qb
