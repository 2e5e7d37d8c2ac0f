// How the host names an HTTP status in its messages.
#pragma once

#include <string>

namespace qb {

// The code and the standard reason phrase, "429 Too Many Requests", or the
// code and "<unknown status code>".
std::string http_status_text(long status);

}  // namespace qb
