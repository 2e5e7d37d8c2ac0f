// The SQLite engine: the catalogue of a SQLite database and the rows of one
// statement, in the shared record forms. Opening, probing and writing
// statements belong to the connection module.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "connection.h"
#include "dialects/records.h"

struct sqlite3;

namespace qb {

// Row counts of tables (and of a table with a search filter), kept while
// the file is unchanged: neither another connection (PRAGMA data_version)
// nor this one (its change counter and its own writing statements) has
// changed it since. Nothing is kept inside an open transaction, whose end
// may undo what was counted.
struct SqliteCountCache {
  std::int64_t data_version = -1;
  std::int64_t total_changes = -1;
  std::uint64_t own_writes = 0;
  std::map<std::string, std::int64_t> counts;  // by the counted FROM clause
};

// Owns one SQLite connection and closes it when destroyed.
struct SqliteSession {
  sqlite3* db = nullptr;
  // Bumped by every statement of this connection that may write.
  std::uint64_t own_writes = 0;
  SqliteCountCache count_cache;
  ~SqliteSession();
};

// Opens a file read-write (created when missing) with URI names, no library
// mutex, a 5000 ms busy time-out and foreign keys on. Errors are prefixed
// with "SQLite: ".
Result<std::unique_ptr<SqliteSession>> sqlite_open(const std::string& path);

Status sqlite_test(SqliteSession& session);
std::string sqlite_current_database(SqliteSession& session);
Result<std::uint64_t> sqlite_execute(SqliteSession& session, const std::string& sql);

Result<std::vector<TableEntry>> sqlite_tables_list(SqliteSession& session);
Result<std::optional<TableEntry>> sqlite_table_info(SqliteSession& session, const std::string& table);
Result<std::int64_t> sqlite_table_row_count(SqliteSession& session, const std::string& table);
// COUNT(*) of an already quoted FROM clause (a table and an optional WHERE),
// answered from the count cache while the file is unchanged.
Result<std::int64_t> sqlite_count_rows(SqliteSession& session, const std::string& from_clause);
Result<std::vector<ColumnEntry>> sqlite_table_columns(SqliteSession& session, const std::string& table);
Result<std::vector<std::string>> sqlite_table_primary_key(SqliteSession& session, const std::string& table);
Result<std::vector<IndexEntry>> sqlite_table_indexes(SqliteSession& session, const std::string& table);
Result<std::string> sqlite_table_create_sql(SqliteSession& session, const std::string& table);
Result<RowSet> sqlite_query_rows(SqliteSession& session, const std::string& sql,
                                 const QueryOptions& options = {});

}  // namespace qb
