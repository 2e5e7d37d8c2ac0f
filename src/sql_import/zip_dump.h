// Finds the dump inside a .zip archive and streams it out of the archive.
// No entry is ever extracted and no entry name reaches the file system: the
// archive is only read, and an archive that holds an unsafe name anywhere is
// refused whole. An entry that declares or inflates to a size no dump has
// (a deflate bomb, or a header that understates) is refused as soon as it is
// seen, so reading never runs away with memory or time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qb {

// An entry may inflate to at most this, and to at most this many times its
// compressed size.
inline constexpr std::uint64_t kMaxZipEntryBytes = 16ULL << 30;
inline constexpr std::uint64_t kMaxZipInflateRatio = 200;
inline constexpr const char* kZipEntryTooLargeMessage = "The .sql entry of the zip is too large to import.";

// One .sql candidate inside the archive.
struct ZipSqlEntry {
  std::string name;  // file name only, never the folders before it
  std::uint64_t index = 0;
  bool hidden = false;
};

// Visible before hidden, then shorter names, then byte order; equal keys keep
// the archive's order.
void sort_zip_sql_entries(std::vector<ZipSqlEntry>& entries);

// The entry name as a relative path inside the archive, or nothing when it
// is absolute, has a drive or share prefix, holds NUL, or climbs above the top.
std::optional<std::string> zip_safe_enclosed_path(std::string_view name);

// The chosen .sql entry of an archive, open for reading.
class ZipDumpReader {
 public:
  static Result<std::unique_ptr<ZipDumpReader>> open(const std::string& path);
  ~ZipDumpReader();
  ZipDumpReader(const ZipDumpReader&) = delete;
  ZipDumpReader& operator=(const ZipDumpReader&) = delete;

  const std::string& entry_name() const { return entry_name_; }
  // The size the entry declares it inflates to.
  std::uint64_t declared_size() const { return declared_size_; }
  // Reads up to capacity bytes; 0 at the end of the entry.
  Result<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  ZipDumpReader() = default;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::string entry_name_;
  std::uint64_t declared_size_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t read_so_far_ = 0;
};

}  // namespace qb
