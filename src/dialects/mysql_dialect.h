// The MySQL (and MariaDB) engine: connecting, statements, rows and the
// catalogue, on the MariaDB Connector/C client.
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

struct st_mysql;

namespace qb {

// Owns one client connection and closes it when destroyed.
struct MysqlSession {
  st_mysql* handle = nullptr;
  // The settings it was opened with: a stop sends KILL QUERY over a second
  // connection made the same way.
  ConnectionConfig config;
  // How many read-only scopes are open; only the outermost one opens and
  // rolls back the read-only transaction.
  int read_only_depth = 0;
  // Where the outermost scope's transaction stands. Its begin goes to the
  // server with the scope's first statement, in the same round trip where
  // the server allows it, and not at all when the scope sends nothing.
  struct ReadOnlyBegin {
    bool pending = false;
    // Sent, so that the scope's end is sent too.
    bool sent = false;
    // The begin failed: nothing more is sent within the scope, which
    // answers this error, as it would had the begin come first.
    std::optional<Error> failure;
  } read_only_begin;
  ~MysqlSession();
};

// A transaction opened in Edit-Mode cannot be made read-only (its access
// mode is fixed once it has begun, and a savepoint enforces nothing), so a
// read-only run inside it is refused.
inline constexpr const char* kMysqlOpenTransactionRefusal =
    "A transaction is open on this connection and cannot be made read-only. Turn on Edit-Mode and run COMMIT or "
    "ROLLBACK first.";

// Connects over TCP within kConnectTimeoutSeconds and turns keepalive on.
Result<std::unique_ptr<MysqlSession>> mysql_connect(const ConnectionConfig& config);
// Whether the server ended the session, read without a round trip.
SessionState mysql_session_state(MysqlSession& session);

Status mysql_test(MysqlSession& session);
std::string mysql_current_database(MysqlSession& session);
Result<std::uint64_t> mysql_execute(MysqlSession& session, const std::string& sql);

// Runs the operation inside a read-only transaction that is rolled back,
// with the session's default access mode read-only as well; inside an open
// transaction it is refused with kMysqlOpenTransactionRefusal. A write the
// server refuses answers kReadOnlyRefusal. Scopes nest.
Status mysql_within_read_only(MysqlSession& session, const std::function<Status()>& operation);

Result<RowSet> mysql_query_rows(MysqlSession& session, const std::string& sql,
                                const QueryOptions& options = {});
// mysql_query_rows with the rows written straight into `writer` as the
// array that the RowSet's row objects would be written as (see
// write_query_rows); `before_rows` gets the column names.
Result<WrittenRows> mysql_write_rows(MysqlSession& session, const std::string& sql, const QueryOptions& options,
                                     JsonWriter& writer,
                                     const std::function<void(const std::vector<std::string>&)>& before_rows);
// The first column of a query for the export, read from the streamed rows
// inside the same read-only transaction as a read-only mysql_query_rows run
// and in the same text forms. Answers nothing when the run fails: the
// caller then takes the general path, which reports the failure.
std::optional<ColumnTexts> mysql_query_first_column(MysqlSession& session, const std::string& sql,
                                                    std::size_t max_rows, ColumnSink& sink);
Result<std::vector<TableEntry>> mysql_tables_list(MysqlSession& session);
Result<std::optional<TableEntry>> mysql_table_info(MysqlSession& session, const std::string& table);
Result<std::vector<ColumnEntry>> mysql_table_columns(MysqlSession& session, const std::string& table);
Result<std::vector<IndexEntry>> mysql_table_indexes(MysqlSession& session, const std::string& table);
Result<std::string> mysql_table_create_sql(MysqlSession& session, const std::string& table);
Result<std::vector<std::string>> mysql_table_primary_key(MysqlSession& session, const std::string& table);
Result<std::int64_t> mysql_table_row_estimate(MysqlSession& session, const std::string& table);

// What tells the table's rows apart, from its indexes (and, for a table
// without a key, its columns).
Result<RowKey> mysql_table_row_key(MysqlSession& session, const std::string& table);

// A page's statement, built once the table's key is known, so that its
// order ends with the key.
struct MysqlPageStatement {
  std::string sql;
  QueryOptions options;
};
using MysqlPageQuery = std::function<MysqlPageStatement(const RowKey& key)>;

// A page of a table with what the page shows beside its rows, each as the
// separate calls answer it: the row estimate (nothing when it could not be
// read, as mysql_table_row_estimate), the key (empty when it could not be
// read, as mysql_table_row_key), the statement built from that key and run,
// and the rows (as mysql_query_rows). The two catalogue reads and, inside a
// read-only scope, the look at the views that the page's names could be go
// to the server in one round trip, together with the read-only
// transaction's begin when they are the scope's first statements; only a
// table without a key then has its columns read as well.
struct MysqlTablePage {
  std::optional<std::int64_t> row_estimate;
  RowKey key;
  std::string sql;
  Result<RowSet> rows = RowSet{};
};
MysqlTablePage mysql_table_page(MysqlSession& session, const std::string& table, const MysqlPageQuery& page_query);

}  // namespace qb
