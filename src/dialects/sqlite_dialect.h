// The SQLite engine: the catalogue of a SQLite database and the rows of one
// statement, in the shared record forms. Opening, probing and writing
// statements belong to the connection module.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/command_stop.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "records/engine_types.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace qb {

// Row counts of tables (and of a table with a search filter), kept while
// the file is unchanged: neither another connection (PRAGMA data_version)
// nor this one (its change counter and its own writing statements) has
// changed it since. Nothing is kept inside an open transaction, whose end
// may undo what was counted.
// A value as SQLite holds it, of any storage class (a text with NUL bytes
// or not valid UTF-8, an infinity, -0.0, a blob, a 64-bit integer), kept to
// be bound again as a parameter exactly as it was read.
using SqliteValue = std::shared_ptr<const sqlite3_value>;

// Where a sorted page of a table ended: its last row's sort value and its
// rowid. The next page can start right after it instead of sorting past
// every row before it again.
struct SqlitePageEnd {
  SqliteValue sort_value;
  std::int64_t rowid = 0;
};

// Which page's end is kept: the page's query without its offset (the quoted
// table with its search filter, its order and its limit) and the page's
// number. Kept ends are dropped with the counts whenever the file may have
// changed (check_count_cache): another connection's commit, a statement of
// this one that may write, or an open transaction, whose end may undo what
// was read. A page whose query differs in any part has a key of its own.
struct SqlitePageEndKey {
  std::string query;
  std::int64_t page = 0;
  auto operator<=>(const SqlitePageEndKey&) const = default;
};

bool sqlite_value_is_null(const SqliteValue& value);
// The value as a 64-bit integer when it is one; nothing otherwise.
std::optional<std::int64_t> sqlite_value_integer(const SqliteValue& value);

struct SqliteCountCache {
  std::int64_t data_version = -1;
  std::int64_t total_changes = -1;
  std::uint64_t own_writes = 0;
  std::map<std::string, std::int64_t> counts;  // by the counted FROM clause
  std::map<std::string, std::vector<std::string>> primary_keys;  // by table
  std::map<SqlitePageEndKey, SqlitePageEnd> page_ends;
  std::map<std::string, std::optional<std::string>> rowid_names;  // by table
};

// Owns one SQLite connection and closes it when destroyed.
struct SqliteSession {
  sqlite3* db = nullptr;
  // How many read-only scopes are open, and the query_only setting that the
  // outermost one found and restores.
  int read_only_depth = 0;
  bool query_only_before = false;
  // Within one read-only scope nothing of this connection writes, so the
  // count cache's check of the file is made once per scope.
  std::optional<bool> cache_usable_in_scope;
  // Bumped by every statement of this connection that may write.
  std::uint64_t own_writes = 0;
  SqliteCountCache count_cache;
  // The pragmas run around every call (the read-only switch and the change
  // counter), prepared once and kept until the connection closes.
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_statements;
  ~SqliteSession();
};

// Opens a file read-write (created when missing) with URI names, no library
// mutex, a 5000 ms busy time-out and foreign keys on. The two-argument
// fts3_tokenizer (which takes a native pointer) and extension loading are
// off; the schema is trusted, as SQLite's default has it, so files whose
// constraints, indexes and views use the JSON functions stay readable.
// Errors are prefixed with "SQLite: ".
Result<std::unique_ptr<SqliteSession>> sqlite_open(const std::string& path);

// A statement that may run long (the user's, a count): a stop of the running
// command interrupts it with sqlite3_interrupt, which is safe from another
// thread while the connection stays open, as it does for the call's life.
StoppableCall sqlite_stoppable(sqlite3* db);

// Runs SELECT 1 and reads the file's header; a file that is not a SQLite
// database answers "The file is not a SQLite database.".
Status sqlite_test(SqliteSession& session);
std::string sqlite_current_database(SqliteSession& session);
// True while a transaction is open on the connection.
bool sqlite_in_transaction(SqliteSession& session);
Result<std::uint64_t> sqlite_execute(SqliteSession& session, const std::string& sql);

Result<std::vector<TableEntry>> sqlite_tables_list(SqliteSession& session);
Result<std::optional<TableEntry>> sqlite_table_info(SqliteSession& session, const std::string& table);
Result<std::int64_t> sqlite_table_row_count(SqliteSession& session, const std::string& table);
// COUNT(*) of an already quoted FROM clause (a table and an optional WHERE),
// answered from the count cache while the file is unchanged.
Result<std::int64_t> sqlite_count_rows(SqliteSession& session, const std::string& from_clause);
// The name under which SQLite answers the table's rowid ("rowid", "_rowid_"
// or "oid"); none for a view, a table WITHOUT ROWID or a table whose own
// columns take all three names. Kept with the counts while the file is
// unchanged.
Result<std::optional<std::string>> sqlite_rowid_name(SqliteSession& session, const std::string& table);
// The end of a sorted page, kept with the counts while the file is unchanged.
std::optional<SqlitePageEnd> sqlite_kept_page_end(SqliteSession& session, const SqlitePageEndKey& key);
void sqlite_keep_page_end(SqliteSession& session, SqlitePageEndKey key, SqlitePageEnd end);
Result<std::vector<ColumnEntry>> sqlite_table_columns(SqliteSession& session, const std::string& table);
Result<std::vector<std::string>> sqlite_table_primary_key(SqliteSession& session, const std::string& table);
// What tells the rows of a table without a rowid apart: its primary key
// (a table WITHOUT ROWID always has one), else every column (a view). A
// table with a rowid is told apart by that.
Result<RowKey> sqlite_table_row_key(SqliteSession& session, const std::string& table);
Result<std::vector<IndexEntry>> sqlite_table_indexes(SqliteSession& session, const std::string& table);
Result<std::string> sqlite_table_create_sql(SqliteSession& session, const std::string& table);
// Whether the table (or view) has a column of that name, hidden and
// generated columns included, in SQLite's letter-case rule for names; true
// for a table that has no columns because it does not exist, whose own
// error the statement then gives.
Result<bool> sqlite_table_has_column(SqliteSession& session, const std::string& table, const std::string& column);
// Runs the operation with PRAGMA query_only on, so that no statement of any
// form can write the file; the setting found before is restored afterwards.
// Scopes nest: only the outermost one sets and restores.
Status sqlite_within_read_only(SqliteSession& session, const std::function<Status()>& operation);

// With `read_only` (or inside a read-only scope) the statement runs with
// query_only on and must be read-only by SQLite's own verdict; a PRAGMA that
// sets a value is refused as well.
Result<RowSet> sqlite_query_rows(SqliteSession& session, const std::string& sql,
                                 const QueryOptions& options = {});

// sqlite_query_rows with the rows written straight into `writer`, as the
// array that the RowSet's row objects would be written as, without building
// them. `before_rows` gets the result's column names once the statement is
// compiled and checked, and writes what goes before the array (the key the
// array is the value of). On a failure the writer's text is unfinished.
Result<WrittenRows> sqlite_write_rows(SqliteSession& session, const std::string& sql, const QueryOptions& options,
                                      JsonWriter& writer,
                                      const std::function<void(const std::vector<std::string>&)>& before_rows);

// The most memory a sort of the browse may take in memory. SQLite's default
// keeps a sort's rows in a temporary file behind a cache of 2 MB, which is
// three to four times slower than in memory; sorts estimated above this
// bound keep that default, so the host's extra memory stays within it.
inline constexpr std::int64_t kMaxSortMemoryBytes = std::int64_t{128} << 20;

// The bytes a sort of `sorted_rows` rows of a table of `table_rows` rows
// would hold, estimated from the file's size; nothing when unknown.
std::optional<std::int64_t> sqlite_sort_bytes(SqliteSession& session, std::int64_t sorted_rows,
                                              std::int64_t table_rows);

// Runs a read with its sort in memory when the estimate fits
// kMaxSortMemoryBytes. The temporary store is switched only outside a
// transaction and while no temporary table exists, because switching it
// drops the temporary tables; it is set back afterwards.
Result<RowSet> sqlite_query_rows_sorted(SqliteSession& session, const std::string& sql,
                                        std::optional<std::int64_t> sort_bytes,
                                        const QueryOptions& options = {});

// A page read as sqlite_query_rows_sorted reads it, with `params` bound to
// the statement's parameters in order, whose last `read_along` result
// columns are read beside the rows rather than as part of them: they are
// in no row and no column list, and take nothing of the byte budget. Their
// values in the first and the last row the page holds come back apart
// (none when the page is empty).
struct SqliteReadAlongPage {
  RowSet rows;
  std::vector<SqliteValue> first_read_along;
  std::vector<SqliteValue> last_read_along;
};
Result<SqliteReadAlongPage> sqlite_query_page(SqliteSession& session, const std::string& sql,
                                              const std::vector<SqliteValue>& params, std::size_t read_along,
                                              std::optional<std::int64_t> sort_bytes,
                                              const QueryOptions& options = {});

}  // namespace qb
