// The PostgreSQL engine: connecting, statements, rows and the catalogue,
// on libpq.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "common/result.h"
#include "records/engine_types.h"
#include "dialects/column_texts.h"
#include "dialects/server_link.h"

struct pg_conn;

namespace qb {

// Owns one client connection and closes it when destroyed.
struct PgSession {
  pg_conn* conn = nullptr;
  // How many read-only scopes are open; every query inside one is run as a
  // read-only query.
  int read_only_depth = 0;
  // Whether the open read-only scope is a savepoint inside a transaction
  // the user opened, rather than a transaction of its own.
  bool scope_in_user_transaction = false;
  // The catalogue statements prepared on this connection, a bit for each,
  // and how often they were found gone (a DEALLOCATE of the user's, or a
  // pooler that hands statements to another server process); after the
  // second time the lookups are no longer prepared.
  std::uint32_t prepared_catalogue = 0;
  int prepared_catalogue_lost = 0;
  ~PgSession();
};

// The fixed catalogue statements; in the per-table ones $1 is the table
// name, bound as a parameter.
extern const char* const kPgTableListQuery;
extern const char* const kPgColumnQuery;
extern const char* const kPgPrimaryKeyQuery;
extern const char* const kPgIndexQuery;
extern const char* const kPgRowEstimateQuery;
extern const char* const kPgRowKeyQuery;

// Connects within kConnectTimeoutSeconds with keepalive on the socket.
Result<std::unique_ptr<PgSession>> pg_connect(const ConnectionConfig& config);
// Whether the server ended the session, read without a round trip.
SessionState pg_session_state(PgSession& session);

Status pg_test(PgSession& session);
std::string pg_current_database(PgSession& session);
Result<std::uint64_t> pg_execute(PgSession& session, const std::string& sql);

// Runs the operation inside a read-only transaction that is rolled back (a
// read-only savepoint inside a transaction the user opened). Scopes nest.
Status pg_within_read_only(PgSession& session, const std::function<Status()>& operation);

// The limits of the read-only check, which follows a statement into the
// bodies of the functions it calls and the definitions of the views it
// reads, and from there on: the distinct names it reads (outside string
// literals and comments; a statement of the longest text allowed stays well
// within them) and how many steps deep it follows. A statement past either
// is refused with kPgCheckLimitRefusal rather than run unchecked.
inline constexpr std::size_t kPgMaxNamesFollowed = 10000;
inline constexpr std::size_t kPgMaxDepthFollowed = 64;
inline constexpr const char* kPgCheckLimitRefusal =
    "This statement reaches through more functions and views than the read-only check can follow, so it was not "
    "run. Simplify it, or turn on Edit-Mode to run it.";

// With `read_only` (or inside a read-only scope) the statement runs in a
// read-only scope, a write the server refuses answers kReadOnlyRefusal, and
// before it runs its plan is read: a call of a function that acts beyond the
// transaction, in the text, in a view it reads or in the body of a function
// it calls, refuses it with the guard's dangerous-call text.
Result<RowSet> pg_query_rows(PgSession& session, const std::string& sql,
                                const QueryOptions& options = {});
// pg_query_rows with the rows written straight into `writer` as the array
// that the RowSet's row objects would be written as (see write_query_rows);
// `before_rows` gets the column names.
Result<WrittenRows> pg_write_rows(PgSession& session, const std::string& sql, const QueryOptions& options,
                                  JsonWriter& writer,
                                  const std::function<void(const std::vector<std::string>&)>& before_rows);
// The first column of a query for the export, read from the result inside
// the same read-only scope as a read-only pg_query_rows run, each cell as
// the text of the value the row object would hold. Answers nothing when the
// run fails: the caller then takes the general path, which reports the
// failure.
std::optional<ColumnTexts> pg_query_first_column(PgSession& session, const std::string& sql,
                                                 std::size_t max_rows, ColumnSink& sink);
Result<std::vector<TableEntry>> pg_tables_list(PgSession& session);
Result<std::optional<TableEntry>> pg_table_info(PgSession& session, const std::string& table);
Result<std::vector<ColumnEntry>> pg_table_columns(PgSession& session, const std::string& table);
Result<std::vector<IndexEntry>> pg_table_indexes(PgSession& session, const std::string& table);
Result<std::string> pg_table_create_sql(PgSession& session, const std::string& table);
Result<std::vector<std::string>> pg_table_primary_key(PgSession& session, const std::string& table);
Result<std::int64_t> pg_table_row_estimate(PgSession& session, const std::string& table);
// What tells the table's rows apart, with its primary key, in one lookup.
Result<RowKey> pg_table_row_key(PgSession& session, const std::string& table);

// What a page of the table reads before its rows: the row estimate and the
// key, each as pg_table_row_estimate and pg_table_row_key answer it. Once
// both lookups are prepared on the connection they go in one round trip.
struct PgEstimateAndKey {
  Result<std::int64_t> row_estimate;
  Result<RowKey> key;
};
PgEstimateAndKey pg_table_estimate_and_key(PgSession& session, const std::string& table);

}  // namespace qb
