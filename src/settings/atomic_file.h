// Replacing a file whole without ever leaving a half-written one behind: the
// new text goes to a temporary file in the same folder, is flushed to disk,
// and only then is renamed over the old file.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qb {

// Writes the text to a new temporary file beside the target (or beside the
// file a symbolic link at the target points to) and syncs it to disk. Returns
// the temporary file's path.
Result<std::string> write_temp_beside(const std::string& target, std::string_view text);
// Renames the temporary file over the target, which stays intact until then.
Status replace_with_temp(const std::string& temp_path, const std::string& target);
// Both steps; on failure the target is untouched and the temporary file gone.
Status write_file_atomically(const std::string& target, std::string_view text);

}  // namespace qb
