/*
 * Opens a zip archive read-only, picks one .sql entry and hands out its inflated bytes in chunks.
 * Opening lists the candidates by index, sorts them and takes the first, then sets a byte limit
 * from the entry's recorded sizes before opening it. Reading counts what really comes out against
 * that limit and the declared size, so the header's word is not enough. Failures come back as
 * results with a message, and the handles are released with the reader.
 */
#include "sql_import/zip_dump.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qb {
namespace {

// The text belongs to the error object, so it is copied before zip_error_fini releases it.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& byte : lowered) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return lowered;
}

bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace

// The entry is closed before the archive it was opened from. zip_discard drops the archive without
// writing anything back.
struct ZipDumpReader::Handles {
  zip_t* archive = nullptr;
  zip_file_t* file = nullptr;
  ~Handles() {
    if (file) zip_fclose(file);
    if (archive) zip_discard(archive);
  }
};

void sort_zip_sql_entries(std::vector<ZipSqlEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const ZipSqlEntry& left, const ZipSqlEntry& right) {
    if (left.hidden != right.hidden) return !left.hidden;
    if (left.name.size() != right.name.size()) return left.name.size() < right.name.size();
    return left.name < right.name;
  });
}

// Keeps a stack of parts, where ".." removes the last one and fails on an empty stack. Both
// slashes separate, and the result uses "/" only: "a/../b\c.sql" gives "b/c.sql", while
// "a/../../b" is refused.
std::optional<std::string> zip_safe_enclosed_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A last part without a separator ends at name.size(), so start becomes size + 1 and the loop
  // stops.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path.push_back('/');
    path.append(part);
  }
  return path;
}

Result<std::unique_ptr<ZipDumpReader>> ZipDumpReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Could not open zip: " + std::string(std::strerror(errno)));
  int code = 0;
  // On success the archive owns fd and closes it; on failure fd is still ours to close.
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);
    return fail("Invalid zip: " + zip_error_text(code));
  }
  std::unique_ptr<ZipDumpReader> reader(new ZipDumpReader());
  reader->handles_ = std::make_unique<Handles>();
  // From here on the reader owns the archive, so the early returns below release it.
  reader->handles_->archive = archive;

  std::vector<ZipSqlEntry> candidates;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    // Opening an entry shows whether libzip can read it at all; one that it cannot, such as an
    // encrypted one without a password, fails the whole archive.
    zip_file_t* probe = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!probe) return fail("Could not read zip entry: " + std::string(zip_strerror(archive)));
    zip_fclose(probe);
    const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    // A missing name becomes empty, which is no folder name and is then refused by the path check.
    std::string_view name = raw_name ? raw_name : "";
    if (is_folder_name(name)) continue;
    std::optional<std::string> safe = zip_safe_enclosed_path(name);
    if (!safe) return fail("Zip contains an unsafe path.");
    std::string file_name = safe->substr(safe->rfind('/') == std::string::npos ? 0 : safe->rfind('/') + 1);
    if (ascii_lower(file_name).ends_with(".sql")) {
      candidates.push_back(ZipSqlEntry{file_name, static_cast<std::uint64_t>(index), file_name.starts_with(".")});
    }
  }
  if (candidates.empty()) return fail("No .sql file found inside the zip.");
  sort_zip_sql_entries(candidates);
  const ZipSqlEntry& chosen = candidates.front();
  reader->entry_name_ = chosen.name;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, chosen.index, 0, &stat) != 0) {
    return fail("Could not read " + chosen.name + ": " + zip_strerror(archive));
  }
  const bool sized = (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE);
  if (!sized) return fail("Could not read " + chosen.name + ": the entry does not declare its size");
  // 1,000 compressed bytes allow 200,000 inflated ones; 100 MiB would allow 20,000 MiB, so the 16
  // GiB cap applies instead.
  const std::uint64_t ratio_limit = stat.comp_size * kMaxZipInflateRatio;
  reader->limit_ = std::min(kMaxZipEntryBytes, std::max<std::uint64_t>(ratio_limit, stat.comp_size));
  if (stat.size > reader->limit_) return fail(kZipEntryTooLargeMessage);
  reader->declared_size_ = stat.size;
  reader->handles_->file = zip_fopen_index(archive, chosen.index, 0);
  if (!reader->handles_->file) return fail("Could not read " + chosen.name + ": " + zip_strerror(archive));
  return reader;
}

// Defined here because destroying handles_ needs the complete Handles type.
ZipDumpReader::~ZipDumpReader() = default;

Result<std::size_t> ZipDumpReader::read(char* buffer, std::size_t capacity) {
  zip_int64_t got = zip_fread(handles_->file, buffer, capacity);
  if (got < 0) {
    return fail("Could not read " + entry_name_ + " from zip: " + zip_file_strerror(handles_->file));
  }
  read_so_far_ += static_cast<std::uint64_t>(got);
  // The counters are checked after the bytes are in the buffer, so a caller must discard the
  // buffer's content when this fails.
  if (read_so_far_ > limit_) return fail(kZipEntryTooLargeMessage);
  if (read_so_far_ > declared_size_) {
    return fail("Could not read " + entry_name_ + " from zip: the entry is longer than its header says");
  }
  return static_cast<std::size_t>(got);
}

}  // namespace qb
