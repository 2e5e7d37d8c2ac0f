// The tests' answer to anthropic_messages_url (src/ai/anthropic_endpoint.h):
// linked into every test executable in place of the program's own, it
// answers the fixed endpoint until a test points the requests elsewhere.
#pragma once

#include <string>

namespace qb::test {

// Sends the Anthropic requests of this process to `url` from now on; an
// empty text sends them to the fixed endpoint again.
void point_anthropic_requests_at(std::string url);

// Points the requests at `url` for the life of the object.
class AnthropicRequestsAt {
 public:
  explicit AnthropicRequestsAt(std::string url) { point_anthropic_requests_at(std::move(url)); }
  ~AnthropicRequestsAt() { point_anthropic_requests_at(""); }
  AnthropicRequestsAt(const AnthropicRequestsAt&) = delete;
  AnthropicRequestsAt& operator=(const AnthropicRequestsAt&) = delete;
};

}  // namespace qb::test
