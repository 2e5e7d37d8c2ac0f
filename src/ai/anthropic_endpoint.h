// Where requests in Anthropic's style go: the provider's one fixed messages
// endpoint. The base URL in the settings plays no part in them.
#pragma once

#include <string>

namespace qb {

inline constexpr const char* kAnthropicMessagesUrl = "https://api.anthropic.com/v1/messages";

// The address every Anthropic request is posted to: kAnthropicMessagesUrl.
// It is a function of its own file (anthropic_endpoint.cpp) so that the test
// executables can link their own answer in its place, one that points at a
// loopback stand-in; the program itself has no way to change it.
std::string anthropic_messages_url();

}  // namespace qb
