#include "sql_import/dump_import.h"

#include <glib.h>
#include <re2/re2.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/command_stop.h"
#include "common/text.h"
#include "dialects/sqlite_dialect.h"
#include "sql_import/dump_bytes.h"
#include "sql_import/dump_splitter.h"
#include "sql_import/import_guard.h"
#include "sql_import/literal_insert.h"
#include "sql_import/long_literals.h"
#include "sql_import/mysql_rewrite.h"
#include "sql_import/zip_dump.h"

namespace qb {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadChunkBytes = 1 << 20;

// Statement beginnings (upper-cased) that only prepare a MySQL client
// session, or that would steer the import's own connection.
constexpr std::array<std::string_view, 20> kSkipPrefixes = {
    "LOCK TABLES", "UNLOCK TABLES", "SET NAMES",    "SET CHARACTER",     "SET SQL_MODE",
    "SET FOREIGN_KEY", "SET TIME_ZONE", "SET UNIQUE_CHECKS", "SET @",   "SET SESSION",
    "SET GLOBAL", "START TRANSACTION", "BEGIN",      "COMMIT",            "ROLLBACK",
    "USE ",        "DELIMITER",     "CREATE DATABASE", "CREATE SCHEMA", "ALTER DATABASE"};

std::string upper_head(std::string_view statement, std::size_t length) {
  std::string head(statement.substr(0, length));
  for (char& byte : head) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return head;
}

bool starts_with_word(std::string_view head, std::string_view word) {
  return head.starts_with(word) && (head.size() == word.size() || !is_word_byte(head[word.size()]));
}

}  // namespace

// Every SET (a client or server variable; SQLite has none), every PRAGMA
// (the import's connection settings are its own) and ALTER TABLE ...
// DISABLE/ENABLE KEYS are left out, besides the fixed prefixes.
bool is_skipped_dump_statement(std::string_view statement) {
  std::string head = upper_head(statement, 24);
  for (std::string_view prefix : kSkipPrefixes) {
    if (head.starts_with(prefix)) return true;
  }
  if (starts_with_word(head, "SET") || starts_with_word(head, "PRAGMA")) return true;
  if (head.starts_with("ALTER")) {
    static const RE2 keys("(?is)ALTER\\s+TABLE\\s+\\S+\\s+(?:DISABLE|ENABLE)\\s+KEYS\\s*");
    return RE2::FullMatch(statement, keys);
  }
  return false;
}

namespace {

// Where the dump's bytes come from.
class DumpSource {
 public:
  virtual ~DumpSource() = default;
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

class FileSource : public DumpSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  ~FileSource() override { std::fclose(file_); }
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    std::size_t got = std::fread(buffer, 1, capacity, file_);
    if (got == 0 && std::ferror(file_)) return fail("Could not read SQL file: " + std::string(std::strerror(errno)));
    return got;
  }

 private:
  std::FILE* file_;
};

class ZipSource : public DumpSource {
 public:
  explicit ZipSource(std::unique_ptr<ZipDumpReader> reader) : reader_(std::move(reader)) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override { return reader_->read(buffer, capacity); }

 private:
  std::unique_ptr<ZipDumpReader> reader_;
};

struct OpenedDump {
  std::unique_ptr<DumpSource> source;
  std::string stem;
  std::uint64_t bytes = 0;  // the dump's own size, as far as it is known
};

std::string path_stem_or_import(const fs::path& path) {
  std::string stem = path.filename().string();
  if (stem.empty()) return "import";
  // A name that begins with a dot and has no other dot is its own stem.
  std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  if (!g_utf8_validate(stem.data(), static_cast<gssize>(stem.size()), nullptr)) return "import";
  return stem;
}

Result<OpenedDump> open_dump(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) return fail("Choose a .sql or .zip file to import.");
  std::string file_name = unicode_lower(fs::path(path).filename().string());
  if (file_name.ends_with(".zip")) {
    auto reader = ZipDumpReader::open(path);
    if (!reader) return reader.take_error();
    std::string stem = path_stem_or_import(fs::path((*reader)->entry_name()));
    std::uint64_t bytes = (*reader)->declared_size();
    return OpenedDump{std::make_unique<ZipSource>(std::move(*reader)), stem, bytes};
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail("Could not read SQL file: " + std::string(std::strerror(errno)));
  std::uint64_t bytes = fs::file_size(fs::path(path), ec);
  if (ec) bytes = 0;
  return OpenedDump{std::make_unique<FileSource>(file), path_stem_or_import(fs::path(path)), bytes};
}

// Reads until the first byte that is not white space (a leading byte-order
// mark counts as white space here), so that a blank dump is refused before
// any file is made. Answers the bytes read so far.
Result<std::string> read_first_content(DumpSource& source) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string head;
  std::size_t scanned = 0;
  std::vector<char> buffer(kReadChunkBytes);
  while (true) {
    auto got = source.read(buffer.data(), buffer.size());
    if (!got) return got.take_error();
    if (*got == 0) break;
    head.append(buffer.data(), *got);
    if (head.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head)) continue;
    if (scanned == 0 && std::string_view(head).starts_with(kByteOrderMark)) scanned = kByteOrderMark.size();
    for (std::size_t idx = scanned; idx < head.size(); ++idx) {
      if (!is_blank_byte(head[idx])) return head;
    }
    scanned = head.size();
  }
  return fail("SQL file is empty.");
}

// A dump that is compressed or archived in a form the import does not read
// is recognised by its first bytes and named, instead of being read as text
// that seems to end inside a quoted string.
Status refuse_compressed(std::string_view head) {
  struct Signature {
    std::string_view bytes;
    std::size_t offset;
    const char* kind;
  };
  static constexpr Signature kSignatures[] = {
      {std::string_view("\x1F\x8B", 2), 0, "gzip"},
      {"BZh", 0, "bzip2"},
      {std::string_view("\xFD" "7zXZ\x00", 6), 0, "xz"},
      {"\x28\xB5\x2F\xFD", 0, "Zstandard"},
      {"7z\xBC\xAF\x27\x1C", 0, "7-Zip"},
      {"Rar!\x1A\x07", 0, "RAR"},
      {"PK\x03\x04", 0, "ZIP"},
      {"ustar", 257, "tar"},
  };
  for (const Signature& signature : kSignatures) {
    if (head.size() >= signature.offset + signature.bytes.size() &&
        head.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      return fail(std::string("The file is compressed (") + signature.kind +
                  "). Unpack it first: the import reads a plain .sql file or a .zip archive.");
    }
  }
  return {};
}

Result<fs::path> target_path(const std::string& stem) {
  std::string folder_text = dump_imports_folder();
  if (folder_text.empty()) return fail("Could not resolve local data directory.");
  fs::path folder(folder_text);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  std::string name = sanitize_file_stem(stem);
  if (name.empty()) name = "import";
  fs::path target = folder / (name + "_" + uuid_v4().substr(0, 8) + ".db");
  fs::remove(target, ec);
  return target;
}

class ImportDatabase {
 public:
  ~ImportDatabase() { close(); }

  Status open(const fs::path& path, std::uint64_t max_bytes) {
    path_ = path;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      return fail("Could not create SQLite DB: " + message);
    }
    std::string refused = harden_import_connection(db_);
    if (!refused.empty()) return fail("Could not create SQLite DB: " + refused);
    // The import's own settings run before the dump's statements are held
    // to the guard.
    sqlite3_exec(db_, "PRAGMA foreign_keys = OFF;\n         PRAGMA ignore_check_constraints = ON;", nullptr,
                 nullptr, nullptr);
    QB_TRY_STATUS(limit_size(max_bytes));
    install_import_authorizer(db_, guard_);
    return control("BEGIN");
  }

  // Runs one statement text (which may hold several); answers SQLite's
  // message on failure. A stop of the running command interrupts it.
  std::optional<std::string> run(const std::string& text) {
    StoppableCall stoppable = sqlite_stoppable(db_);
    if (stoppable.stopped()) return std::string(kStopped);
    const char* tail = text.c_str();
    const char* end = text.c_str() + text.size();
    while (tail < end) {
      sqlite3_stmt* statement = nullptr;
      int code = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail) + 1, &statement, &tail);
      if (code != SQLITE_OK) return std::string(sqlite3_errmsg(db_));
      if (!statement) continue;
      std::optional<std::string> error = step_to_end(statement);
      sqlite3_finalize(statement);
      if (error) return error;
    }
    return std::nullopt;
  }

  // Runs a statement whose long literals are bound values (each ?N takes
  // value N - 1), read from the values without a copy.
  std::optional<std::string> run_bound(const BoundStatement& bound) {
    StoppableCall stoppable = sqlite_stoppable(db_);
    if (stoppable.stopped()) return std::string(kStopped);
    const char* tail = bound.sql.c_str();
    const char* end = tail + bound.sql.size();
    while (tail < end) {
      sqlite3_stmt* statement = nullptr;
      int code = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &statement, &tail);
      if (code != SQLITE_OK) return std::string(sqlite3_errmsg(db_));
      if (!statement) continue;
      for (int index = 1; index <= sqlite3_bind_parameter_count(statement); ++index) {
        const char* name = sqlite3_bind_parameter_name(statement, index);
        std::size_t value = name ? std::strtoul(name + 1, nullptr, 10) : 0;
        if (value == 0 || value > bound.values.size()) continue;
        const BoundValue& bytes = bound.values[value - 1];
        if (bytes.blob) {
          sqlite3_bind_blob64(statement, index, bytes.bytes.data(), bytes.bytes.size(), SQLITE_STATIC);
        } else {
          sqlite3_bind_text64(statement, index, bytes.bytes.data(), bytes.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
      }
      std::optional<std::string> error = step_to_end(statement);
      sqlite3_finalize(statement);
      if (error) return error;
    }
    return std::nullopt;
  }

  // Runs an INSERT of one row of literals through the prepared statement
  // of its table and column list, with the row's values bound. Nothing when
  // that statement cannot be prepared: `text` is then unchanged and runs as
  // text, which fails as it would have failed anyway, with SQLite's own
  // message. Else the statement's outcome, `text` then no longer being the
  // statement (its values were decoded in place).
  std::optional<std::optional<std::string>> run_literal_insert(LiteralInsert& insert, std::string& text) {
    sqlite3_stmt* statement = prepared_insert(insert.bound_statement());
    if (!statement) return std::nullopt;
    StoppableCall stoppable = sqlite_stoppable(db_);
    if (stoppable.stopped()) return std::optional<std::string>(std::string(kStopped));
    decode_literal_insert(insert, text);
    bind_literal_insert(statement, insert);
    std::optional<std::string> error = step_to_end(statement);
    sqlite3_reset(statement);
    // The bound values point into the text, which the caller frees.
    sqlite3_clear_bindings(statement);
    return error;
  }

  bool transaction_open() const { return sqlite3_get_autocommit(db_) == 0; }

  // True once a statement found the file full while the disk still had the
  // room the bound allows: the bound, not the disk, stopped it.
  bool reached_size_limit() const {
    if (!full_) return false;
    std::error_code ec;
    const std::uint64_t used = fs::file_size(path_, ec);
    if (ec) return false;
    const fs::space_info disk = fs::space(path_.parent_path(), ec);
    return !ec && disk.available >= (max_bytes_ > used ? max_bytes_ - used : 0);
  }

  std::uint64_t max_bytes() const { return max_bytes_; }

  Status control(const char* sql) {
    guard_.host_statement = true;
    char* message = nullptr;
    int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    guard_.host_statement = false;
    if (code == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return fail(text);
  }

  void rollback() {
    if (db_ && transaction_open()) (void)control("ROLLBACK");
  }

  std::int64_t count_user_tables() {
    sqlite3_stmt* statement = nullptr;
    std::int64_t count = 0;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return count;
  }

  void close() {
    forget_prepared_inserts();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  // Steps the statement through its rows; SQLite's message when it fails.
  std::optional<std::string> step_to_end(sqlite3_stmt* statement) {
    int code = sqlite3_step(statement);
    while (code == SQLITE_ROW) code = sqlite3_step(statement);
    if (code == SQLITE_FULL) full_ = true;
    if (code != SQLITE_DONE) return std::string(sqlite3_errmsg(db_));
    return std::nullopt;
  }

  // A dump has a few column lists per table; a dump with ever new ones
  // starts the collection afresh rather than growing it without bound.
  static constexpr std::size_t kMaxPreparedInserts = 512;

  sqlite3_stmt* prepared_insert(const std::string& sql) {
    auto found = prepared_inserts_.find(sql);
    if (found != prepared_inserts_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, SQLITE_PREPARE_PERSISTENT, &statement,
                           &tail) != SQLITE_OK ||
        !statement) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    if (prepared_inserts_.size() >= kMaxPreparedInserts) forget_prepared_inserts();
    prepared_inserts_.emplace(sql, statement);
    return statement;
  }

  void forget_prepared_inserts() {
    for (auto& [sql, statement] : prepared_inserts_) sqlite3_finalize(statement);
    prepared_inserts_.clear();
  }

  // The file may grow to `max_bytes` and no further (the connection's
  // max_page_count, which the file does not keep).
  Status limit_size(std::uint64_t max_bytes) {
    std::int64_t page_size = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      page_size = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    if (page_size <= 0) return fail("Could not create SQLite DB: " + std::string(sqlite3_errmsg(db_)));
    max_bytes_ = max_bytes;
    const std::uint64_t pages = std::max<std::uint64_t>(1, max_bytes / static_cast<std::uint64_t>(page_size));
    const std::string pragma = "PRAGMA max_page_count = " + std::to_string(pages);
    if (sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail("Could not create SQLite DB: " + std::string(sqlite3_errmsg(db_)));
    }
    return {};
  }

  sqlite3* db_ = nullptr;
  ImportGuard guard_;
  fs::path path_;
  std::uint64_t max_bytes_ = 0;
  bool full_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_inserts_;
};

// A size as the page shows one: 1024-based, one decimal.
std::string size_text(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string size_limit_text(std::uint64_t limit, std::uint64_t dump_bytes) {
  return "The new database reached its size limit of " + size_text(limit) + " for a dump of " +
         size_text(dump_bytes) + ", so the import was stopped and nothing was kept.";
}

struct Counts {
  std::uint64_t ok = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> first_error;
};

// Runs one statement of the dump; an error here ends the import. The
// statement is taken and freed as soon as it is rewritten, and a long
// literal reaches SQLite as a bound value, so that a long statement is held
// about twice at most.
Status import_statement(ImportDatabase& db, std::string& statement, Counts& counts, std::uint64_t dump_bytes) {
  if (stop_requested()) return fail(kStopped);
  if (is_skipped_dump_statement(statement)) {
    ++counts.skipped;
    return {};
  }
  std::string text = rewrite_mysql_statement(std::move(statement));
  std::string_view trimmed = trim_blank(text);
  if (trimmed.empty()) {
    ++counts.skipped;
    return {};
  }
  while (!text.empty() && text.back() == ';') text.pop_back();
  text.push_back(';');
  std::optional<std::string> error;
  std::optional<LiteralInsert> insert = read_literal_insert(text);
  std::optional<std::optional<std::string>> inserted;
  if (insert) inserted = db.run_literal_insert(*insert, text);
  if (inserted) {
    error = *inserted;
  } else {
    std::optional<BoundStatement> bound = bind_long_literals(text);
    if (bound) release_text(text);
    error = bound ? db.run_bound(*bound) : db.run(text);
  }
  if (!error) {
    ++counts.ok;
    return {};
  }
  if (stop_requested()) return fail(kStopped);
  if (db.reached_size_limit()) return fail(size_limit_text(db.max_bytes(), dump_bytes));
  if (!db.transaction_open()) return fail("The import stopped because the database ended its transaction: " + *error);
  ++counts.failed;
  if (!counts.first_error) counts.first_error = *error;
  return {};
}

Status stream_dump(OpenedDump& dump, std::string head, ImportDatabase& db, Counts& counts) {
  DumpSource& source = *dump.source;
  DumpSplitter splitter = DumpSplitter::taking(
      [&](std::string& statement) { return import_statement(db, statement, counts, dump.bytes); });
  QB_TRY_STATUS(splitter.feed(head));
  release_text(head);
  std::vector<char> buffer(kReadChunkBytes);
  while (true) {
    auto got = source.read(buffer.data(), buffer.size());
    if (!got) return got.take_error();
    if (*got == 0) break;
    QB_TRY_STATUS(splitter.feed(std::string_view(buffer.data(), *got)));
  }
  return splitter.finish();
}

std::string counts_failure(const Counts& counts) {
  return "Import produced no tables (" + std::to_string(counts.ok) + " statement(s) ran, " +
         std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.failed) +
         " failed). First error: " + counts.first_error.value_or("no CREATE TABLE statements succeeded");
}

}  // namespace

std::string dump_imports_folder() {
  const char* data = g_get_user_data_dir();
  if (data == nullptr || *data == '\0') return "";
  return (fs::path(data) / "quillbox" / "imports").string();
}

std::string sanitize_file_stem(const std::string& stem) {
  std::string out;
  const char* pos = stem.c_str();
  const char* end = pos + stem.size();
  while (pos < end) {
    unsigned char byte = static_cast<unsigned char>(*pos);
    bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                byte == '-';
    out.push_back(keep ? static_cast<char>(byte) : '_');
    if (byte < 0x80) {
      ++pos;
      continue;
    }
    // One "_" per character, not per byte.
    gunichar ch = g_utf8_get_char_validated(pos, end - pos);
    pos = (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) ? pos + 1 : g_utf8_next_char(pos);
  }
  return out;
}

Result<DumpImportSummary> import_sql_dump(const std::string& path, std::uint64_t room_bytes) {
  auto opened = open_dump(path);
  if (!opened) return opened.take_error();
  auto head = read_first_content(*opened->source);
  if (!head) return head.take_error();
  QB_TRY_STATUS(refuse_compressed(*head));
  auto target = target_path(opened->stem);
  if (!target) return target.take_error();

  std::error_code ec;
  Counts counts;
  {
    ImportDatabase db;
    Status status = db.open(*target, opened->bytes * kImportGrowthFactor + room_bytes);
    if (status) status = stream_dump(*opened, std::move(*head), db, counts);
    if (status && !db.transaction_open()) status = fail("The import stopped because the database ended its transaction.");
    if (status) {
      Status saved = db.control("COMMIT");
      if (!saved) status = fail("Could not save the imported database: " + saved.error());
    }
    if (!status) {
      db.rollback();
      db.close();
      fs::remove(*target, ec);
      return status.take_error();
    }
    DumpImportSummary summary;
    summary.tables = db.count_user_tables();
    db.close();
    summary.db_path = to_valid_utf8(target->string());
    summary.ok = counts.ok;
    summary.skipped = counts.skipped;
    summary.failed = counts.failed;
    summary.first_error = counts.first_error;
    if (summary.tables == 0) {
      fs::remove(*target, ec);
      return fail(counts_failure(counts));
    }
    if (counts.ok == 0 && counts.failed > 0) {
      fs::remove(*target, ec);
      return fail("Import failed \u2014 none of the statements ran. First error: " +
                  counts.first_error.value_or("unknown"));
    }
    return summary;
  }
}

}  // namespace qb
