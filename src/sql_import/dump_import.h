// Turns a MySQL or MariaDB dump (a .sql file, or the .sql entry of a .zip)
// into a new SQLite database file in the imports folder under the user's data
// folder. The dump is read in chunks and each statement runs as soon as it
// ends, so memory follows the longest statement, not the dump.
//
// The import promises:
// - one transaction for the whole dump: a statement that fails is counted and
//   the import goes on, but a read error, a size cap, a truncated dump or a
//   database error that ends the transaction rolls everything back, deletes
//   the new file and says why;
// - the dump cannot reach beyond its own file nor into the process: the
//   connection is held by the import guard (import_guard.h), so no statement
//   can ATTACH, VACUUM INTO another file, write sqlite_master, run a PRAGMA
//   or register a tokenizer, however it is written; the dump's own PRAGMA,
//   transaction and client statements are besides skipped by their text;
// - the new database grows to at most kImportGrowthFactor times the dump's
//   size plus `room_bytes` (max_page_count): a dump of a few bytes can
//   generate rows without end; reaching the bound ends the import with a
//   text that says so;
// - a stop of the running command ends the import between or inside its
//   statements and answers kStopped;
// - on success the new file exists and is closed; on failure no new file is
//   left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qb {

struct DumpImportSummary {
  std::string db_path;
  std::optional<std::string> first_error;
  std::uint64_t ok = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::int64_t tables = 0;
};

// The new database's room beyond the dump's own size, times the factor.
inline constexpr std::uint64_t kImportGrowthFactor = 4;
inline constexpr std::uint64_t kImportRoomBytes = std::uint64_t{1} << 30;

Result<DumpImportSummary> import_sql_dump(const std::string& path, std::uint64_t room_bytes = kImportRoomBytes);

// True for the statements the import leaves out: those that only prepare a
// MySQL client session (SET, LOCK TABLES, USE, ...), transaction control and
// PRAGMA.
bool is_skipped_dump_statement(std::string_view statement);

// The folder new databases go to: <user data folder>/quillbox/imports.
std::string dump_imports_folder();

// Keeps ASCII letters, digits and "-"; every other character becomes "_".
std::string sanitize_file_stem(const std::string& stem);

}  // namespace qb
