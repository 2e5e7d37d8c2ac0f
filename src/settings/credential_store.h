// Secrets (connection passwords, AI keys) in the desktop's credential store,
// under the service "quillbox" and one account per secret. A missing entry
// reads as the empty text; writing the empty text deletes the entry. When no
// keyring can be reached, reads and writes fail with "The system keyring
// could not be reached: " and the reason.
#pragma once

#include <string>

#include "common/result.h"

namespace qb {

Result<std::string> secret_get(const std::string& account);
Status secret_set(const std::string& account, const std::string& value);
void secret_delete(const std::string& account);

}  // namespace qb
