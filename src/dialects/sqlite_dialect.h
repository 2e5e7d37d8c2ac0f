// The SQLite engine: the catalogue of a SQLite database and the rows of one
// statement, in the shared record forms. Opening, probing and writing
// statements belong to the connection module.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "connection.h"
#include "dialects/records.h"

struct sqlite3;

namespace qb {

// Owns one SQLite connection and closes it when destroyed.
struct SqliteSession {
  sqlite3* db = nullptr;
  // How many read-only scopes are open, and the query_only setting that the
  // outermost one found and restores.
  int read_only_depth = 0;
  bool query_only_before = false;
  ~SqliteSession();
};

// Opens a file read-write (created when missing) with URI names, no library
// mutex, a 5000 ms busy time-out and foreign keys on. The two-argument
// fts3_tokenizer (which takes a native pointer) is off, and the schema is not
// trusted, so the file's views and triggers cannot call functions with side
// effects. Errors are prefixed with "SQLite: ".
Result<std::unique_ptr<SqliteSession>> sqlite_open(const std::string& path);

Status sqlite_test(SqliteSession& session);
std::string sqlite_current_database(SqliteSession& session);
Result<std::uint64_t> sqlite_execute(SqliteSession& session, const std::string& sql);

Result<std::vector<TableEntry>> sqlite_tables_list(SqliteSession& session);
Result<std::optional<TableEntry>> sqlite_table_info(SqliteSession& session, const std::string& table);
Result<std::int64_t> sqlite_table_row_count(SqliteSession& session, const std::string& table);
Result<std::vector<ColumnEntry>> sqlite_table_columns(SqliteSession& session, const std::string& table);
Result<std::vector<std::string>> sqlite_table_primary_key(SqliteSession& session, const std::string& table);
Result<std::vector<IndexEntry>> sqlite_table_indexes(SqliteSession& session, const std::string& table);
Result<std::string> sqlite_table_create_sql(SqliteSession& session, const std::string& table);
// Runs the operation with PRAGMA query_only on, so that no statement of any
// form can write the file; the setting found before is restored afterwards.
// Scopes nest: only the outermost one sets and restores.
Status sqlite_within_read_only(SqliteSession& session, const std::function<Status()>& operation);

// With `read_only` (or inside a read-only scope) the statement runs with
// query_only on and must be read-only by SQLite's own verdict; a PRAGMA that
// sets a value is refused as well.
Result<RowSet> sqlite_query_rows(SqliteSession& session, const std::string& sql,
                                 const QueryOptions& options = {});

}  // namespace qb
