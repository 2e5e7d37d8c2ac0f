/*
 * Returns the header's compile-time constant as a freshly built string.
 */
#include "ai/anthropic_endpoint.h"

namespace qb {

std::string anthropic_messages_url() { return kAnthropicMessagesUrl; }

}  // namespace qb
