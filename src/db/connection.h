// The one live database connection and the engine-neutral operations every
// data action reaches it through. Each operation switches on the engine and
// hands the work to the engine's dialect module; the types those modules
// share with it live below both, in records/engine_types.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/engine_types.h"

namespace qb {

// Engine sessions, each defined by its dialect module.
struct MysqlSession;
struct PgSession;
struct SqliteSession;
struct EsClient;
class JsonWriter;

// The live connection to one engine. It owns its session and closes it when
// destroyed; it is never shared or copied.
class DbConnection {
 public:
  explicit DbConnection(std::unique_ptr<MysqlSession> session);
  explicit DbConnection(std::unique_ptr<PgSession> session);
  explicit DbConnection(std::unique_ptr<SqliteSession> session);
  explicit DbConnection(std::unique_ptr<EsClient> session);
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  Engine engine() const { return engine_; }

  // The settings the connection was opened with, kept so that a session
  // the server ended can be opened again the same way.
  const ConnectionConfig& config() const { return config_; }
  void set_config(ConnectionConfig config) { config_ = std::move(config); }

  // Whether a transaction was open when the session was last seen alive,
  // for a session whose client no longer knows after losing it.
  bool transaction_seen_open = false;

  // The session of the connection's engine; only valid for that engine.
  MysqlSession& mysql() const { return *mysql_; }
  PgSession& pg() const { return *pg_; }
  SqliteSession& sqlite() const { return *sqlite_; }
  EsClient& es() const { return *es_; }

 private:
  Engine engine_;
  ConnectionConfig config_;
  std::unique_ptr<MysqlSession> mysql_;
  std::unique_ptr<PgSession> pg_;
  std::unique_ptr<SqliteSession> sqlite_;
  std::unique_ptr<EsClient> es_;
};

// Refuses a host field that is no host name before anything is sent: an
// equals sign (the MySQL client reads such a host as its own options, drops
// the typed host and connects elsewhere with the password), white space or
// a control character. On Elasticsearch, whose field may be a URL, the
// equals sign counts in the URL's host alone. SQLite has no host.
Status check_host_field(Engine engine, const std::string& host);

// Opens the engine's connection once the host field passed check_host_field.
Result<std::unique_ptr<DbConnection>> open_connection(Engine engine, const ConnectionConfig& config);
Status test_connection(DbConnection& connection);
std::string current_database(DbConnection& connection);
// True while a transaction is open on the connection (on PostgreSQL also
// one that an error aborted); false when the client cannot tell.
bool transaction_open(DbConnection& connection);
Result<std::uint64_t> execute_sql(DbConnection& connection, const std::string& sql);
Result<RowSet> query_rows(DbConnection& connection, const std::string& sql, const QueryOptions& options = {});
Result<std::vector<std::string>> primary_key_columns(DbConnection& connection, const std::string& table);

// query_rows with the rows written straight into `writer` as the array that
// the RowSet's row objects would be written as, without building them:
// `before_rows` gets the result's column names once the statement is
// checked and writes what goes before the array. The rows, the cut at the
// byte budget and the failures are query_rows's; on a failure the writer's
// text is unfinished. Nothing on an engine without such a reader.
bool rows_written_as_read(Engine engine);
Result<WrittenRows> write_query_rows(DbConnection& connection, const std::string& sql, const QueryOptions& options,
                                     JsonWriter& writer,
                                     const std::function<void(const std::vector<std::string>&)>& before_rows);

// Runs the operation with the engine's read-only backstop around every
// statement it sends, the host's own catalogue reads included: SQLite runs
// them with query_only on, MySQL and PostgreSQL inside a read-only
// transaction that is rolled back, and every query_rows inside counts as
// read-only. Elasticsearch, which has its own rules, runs it as it is.
Status within_read_only(DbConnection& connection, const std::function<Status()>& operation);

// Before an action: a MySQL or PostgreSQL session that the server ended (a
// restart, a killed session, a link lost during the last action) is found
// without a round trip and opened again once with the same settings; the
// new connection then takes the old one's place in `slot`. When a
// transaction was open, its work is gone: the new connection is installed
// but the action is refused with that news, and nothing is replayed. A
// reopen that fails leaves the old connection (the next action tries again)
// and answers why.
Status reopen_if_lost(std::unique_ptr<DbConnection>& slot);
}  // namespace qb
