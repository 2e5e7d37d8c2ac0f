// The one HTTP exchange of an AI provider request: a blocking POST of a JSON
// body through a new libcurl handle, with one time-out for the whole request,
// TLS verified as libcurl does by default, and no redirect followed. Failures
// come back as the texts the user sees; a stop of the running command aborts
// the transfer and answers kStopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace qb {

// The time-out of every provider request in the product.
inline constexpr std::chrono::milliseconds kProviderTimeout{60000};
// A provider's answer larger than this is not read to its end.
inline constexpr std::size_t kMaxProviderAnswerBytes = 1024 * 1024;

struct ProviderHttpReply {
  long status = 0;
  std::string body;
};

// Posts `body` with the content type application/json and the extra header
// lines ("Name: value"). Any status is a reply; a transport failure, the
// time-out or an oversized answer is an error text.
Result<ProviderHttpReply> post_provider_json(const std::string& url, const std::vector<std::string>& headers,
                                             const std::string& body, std::chrono::milliseconds timeout);

}  // namespace qb
