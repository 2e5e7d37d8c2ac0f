// Fuzzes the dump splitter, the MySQL rewriter and the import guard: no
// input may crash or hang them, feeding a dump in pieces must give the
// statements of one pass, no statement that reaches the guarded
// connection may change a setting of the file or of the process, and an
// INSERT of literals run with its values bound must give exactly the values
// of its text. The first input byte picks the piece length.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_import/dump_splitter.h"
#include "sql_import/import_guard.h"
#include "sql_import/literal_insert.h"
#include "sql_import/mysql_rewrite.h"

namespace {

struct Outcome {
  std::vector<std::string> statements;
  bool ok = true;
};

Outcome split_in_pieces(std::string_view dump, std::size_t piece) {
  Outcome outcome;
  qb::DumpSplitter splitter([&](std::string_view statement) {
    outcome.statements.emplace_back(statement);
    return qb::Status();
  });
  for (std::size_t pos = 0; pos < dump.size() && outcome.ok; pos += piece) {
    outcome.ok = splitter.feed(dump.substr(pos, piece)).ok();
  }
  if (outcome.ok) outcome.ok = splitter.finish().ok();
  return outcome;
}

// The import's connection, in memory, with a bound on the work and the size
// of one statement so that a fuzzed query cannot run for long.
class GuardedConnection {
 public:
  GuardedConnection() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
    if (!qb::harden_import_connection(db_).empty()) std::abort();
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_progress_handler(db_, 1000, [](void* steps) { return ++*static_cast<int*>(steps) > 200 ? 1 : 0; },
                             &steps_);
    host("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON;");
    qb::install_import_authorizer(db_, guard_);
    host("BEGIN");
  }
  ~GuardedConnection() { sqlite3_close_v2(db_); }

  void run(const std::string& text) {
    steps_ = 0;
    sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  }

  // Aborts when a statement of the dump changed a setting.
  void expect_settings_untouched() {
    if (host_number("PRAGMA user_version") != 0 || host_number("PRAGMA application_id") != 0) std::abort();
    if (sqlite3_hard_heap_limit64(-1) != 0 || sqlite3_soft_heap_limit64(-1) != 0) std::abort();
  }

 private:
  void host(const char* sql) {
    guard_.host_statement = true;
    sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    guard_.host_statement = false;
  }

  sqlite3_int64 host_number(const char* sql) {
    guard_.host_statement = true;
    sqlite3_stmt* statement = nullptr;
    sqlite3_int64 value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    guard_.host_statement = false;
    return value;
  }

  sqlite3* db_ = nullptr;
  qb::ImportGuard guard_;
  int steps_ = 0;
};

// One row of values, each as its storage class and its exact bytes.
std::string row_of(sqlite3_stmt* statement) {
  std::string row;
  for (int column = 0; column < sqlite3_column_count(statement); ++column) {
    const int type = sqlite3_column_type(statement, column);
    row += static_cast<char>('0' + type);
    if (type == SQLITE_INTEGER) {
      row += std::to_string(sqlite3_column_int64(statement, column));
    } else if (type == SQLITE_FLOAT) {
      const double number = sqlite3_column_double(statement, column);
      char bits[sizeof number];
      std::memcpy(bits, &number, sizeof number);
      row.append(bits, sizeof bits);
    } else if (type != SQLITE_NULL) {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      row += std::to_string(sqlite3_column_bytes(statement, column)) + ":";
      if (bytes) row.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    row += '|';
  }
  return row;
}

// The row of a rewritten INSERT that binding would run, as VALUES of its
// text and as VALUES of its bound values: they must be the same.
void expect_bound_row_as_text(sqlite3* db, std::string rewritten) {
  std::optional<qb::LiteralInsert> insert = qb::read_literal_insert(rewritten);
  if (!insert) return;
  const std::size_t after_head = static_cast<std::size_t>(insert->head.data() - rewritten.data()) + insert->head.size();
  std::string as_text = "VALUES" + rewritten.substr(after_head);
  std::string as_bound = "VALUES" + insert->bound_statement().substr(insert->head.size());
  sqlite3_stmt* text_statement = nullptr;
  sqlite3_stmt* bound_statement = nullptr;
  const bool prepared = sqlite3_prepare_v2(db, as_text.c_str(), -1, &text_statement, nullptr) == SQLITE_OK &&
                        sqlite3_prepare_v2(db, as_bound.c_str(), -1, &bound_statement, nullptr) == SQLITE_OK;
  if (prepared && text_statement && bound_statement) {
    qb::decode_literal_insert(*insert, rewritten);
    qb::bind_literal_insert(bound_statement, *insert);
    const int text_code = sqlite3_step(text_statement);
    const int bound_code = sqlite3_step(bound_statement);
    if (text_code != bound_code) std::abort();
    if (text_code == SQLITE_ROW && row_of(text_statement) != row_of(bound_statement)) std::abort();
  }
  sqlite3_finalize(text_statement);
  sqlite3_finalize(bound_statement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 17;
  std::string_view dump(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = split_in_pieces(dump, dump.size() + 1);
  Outcome pieces = split_in_pieces(dump, piece);
  if (whole.ok != pieces.ok || whole.statements != pieces.statements) std::abort();
  GuardedConnection connection;
  sqlite3* plain = nullptr;
  if (sqlite3_open(":memory:", &plain) != SQLITE_OK) std::abort();
  for (const std::string& statement : whole.statements) {
    std::string rewritten = qb::rewrite_mysql_statement(statement);
    connection.run(rewritten);
    expect_bound_row_as_text(plain, rewritten);
  }
  sqlite3_close(plain);
  // The rewriter sees statements the splitter never makes, too, and the
  // guard sees the raw text.
  (void)qb::rewrite_mysql_statement(dump);
  connection.run(std::string(dump));
  connection.expect_settings_untouched();
  return 0;
}
