// Fuzzes the dump splitter, the MySQL rewriter and the import guard: no
// input may crash or hang them, feeding a dump in pieces must give the
// statements of one pass, and no statement that reaches the guarded
// connection may change a setting of the file or of the process.
// The first input byte picks the piece length.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sql_import/dump_splitter.h"
#include "sql_import/import_guard.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 17;
  std::string_view dump(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = split_in_pieces(dump, dump.size() + 1);
  Outcome pieces = split_in_pieces(dump, piece);
  if (whole.ok != pieces.ok || whole.statements != pieces.statements) std::abort();
  GuardedConnection connection;
  for (const std::string& statement : whole.statements) connection.run(qb::rewrite_mysql_statement(statement));
  // The rewriter sees statements the splitter never makes, too, and the
  // guard sees the raw text.
  (void)qb::rewrite_mysql_statement(dump);
  connection.run(std::string(dump));
  connection.expect_settings_untouched();
  return 0;
}
