/*
 * Opens, tests, reopens and uses a database connection by switching on its engine and handing the
 * work to that engine's dialect functions. open_connection checks the host field, opens a session,
 * wraps it in a DbConnection and stores the settings there. reopen_if_lost depends on those
 * settings and on transaction_seen_open, which it refreshes whenever it finds the session alive,
 * so it has to run before each action and not just after a failure.
 */
#include "db/connection.h"

#include <optional>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "dialects/elasticsearch_dialect.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/sqlite_dialect.h"

namespace qb {
namespace {

// The type of Session picks the DbConnection constructor, and that constructor sets the engine. A
// failed open passes its error on and no DbConnection is made.
template <class Session>
Result<std::unique_ptr<DbConnection>> wrap(Result<std::unique_ptr<Session>> session) {
  if (!session) return session.take_error();
  return std::make_unique<DbConnection>(std::move(*session));
}

Result<std::unique_ptr<DbConnection>> open_by_engine(Engine engine, const ConnectionConfig& config) {
  switch (engine) {
    case Engine::MySql: return wrap(mysql_connect(config));
    case Engine::Postgres: return wrap(pg_connect(config));
    case Engine::Sqlite:
      // A path of nothing but white space counts as missing too, so sqlite_open is not called with
      // it.
      if (is_blank(config.path)) return fail("Choose a SQLite database file.");
      return wrap(sqlite_open(config.path));
    case Engine::Elasticsearch:
      return wrap(es_connect(config.host, config.port, config.user, config.password));
  }
  return fail("Unknown engine.");
}

// SQLite has no server, and Elasticsearch opens every request anew.
SessionState session_state(DbConnection& connection) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_session_state(connection.mysql());
    case Engine::Postgres: return pg_session_state(connection.pg());
    case Engine::Sqlite:
    case Engine::Elasticsearch: break;
  }
  return {};
}

// The host of an Elasticsearch URL (or of a bare host field): what stands
// between the scheme and the path, without user information and port.
std::string_view url_host(std::string_view field) {
  std::size_t start = 0;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (field.starts_with(scheme)) start = scheme.size();
  }
  std::size_t end = field.find_first_of("/?#", start);
  std::string_view authority = field.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // The last "@" ends the user information, so an earlier one inside it does not cut the host
  // short.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 address in brackets holds colons of its own, so it has to be handled before the port
  // is cut: "[::1]:9200" gives "[::1]". Without a closing bracket the whole rest is kept.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  // Without a colon rfind gives npos, and substr then keeps the whole name.
  return authority.substr(0, authority.rfind(':'));
}

constexpr const char* kHostAdvice = " Type only the server's name or address, for example db.example.com.";

constexpr const char* kTransactionLost =
    "The connection to the server was lost and has been opened again. The transaction that was open is lost; "
    "nothing was replayed.";

}  // namespace

// Each constructor fills the pointer of its own engine and leaves the other three null, which is
// why an accessor may be used only after engine() has been checked.
DbConnection::DbConnection(std::unique_ptr<MysqlSession> session)
    : engine_(Engine::MySql), mysql_(std::move(session)) {}
DbConnection::DbConnection(std::unique_ptr<PgSession> session)
    : engine_(Engine::Postgres), pg_(std::move(session)) {}
DbConnection::DbConnection(std::unique_ptr<SqliteSession> session)
    : engine_(Engine::Sqlite), sqlite_(std::move(session)) {}
DbConnection::DbConnection(std::unique_ptr<EsClient> session)
    : engine_(Engine::Elasticsearch), es_(std::move(session)) {}
// Defined here because the header only declares the session types, and unique_ptr needs the
// complete type to delete one; the dialect headers above supply it.
DbConnection::~DbConnection() = default;

Status check_host_field(Engine engine, const std::string& host) {
  if (engine == Engine::Sqlite) return {};
  // Runs before the white space check because a tab or a line break is both, and is to be reported
  // as a control character.
  if (holds_control_character(host)) {
    return fail(std::string("The host holds a control character, which no host name has.") + kHostAdvice);
  }
  // Elsewhere in an Elasticsearch URL, as in its path or user information, an equals sign is let
  // through; the other two checks look at the whole field.
  std::string_view name = engine == Engine::Elasticsearch ? url_host(host) : std::string_view(host);
  if (name.find('=') != std::string_view::npos) {
    return fail(std::string("The host holds an equals sign (=), which no host name has.") + kHostAdvice);
  }
  if (holds_white_space(host)) {
    return fail(std::string("The host holds a space or other white space, which no host name has.") + kHostAdvice);
  }
  return {};
}

Result<std::unique_ptr<DbConnection>> open_connection(Engine engine, const ConnectionConfig& config) {
  QB_TRY_STATUS(check_host_field(engine, config.host));
  auto opened = open_by_engine(engine, config);
  // The settings are kept only on a connection that opened; reopen_if_lost reads them back through
  // config().
  if (opened) (*opened)->set_config(config);
  return opened;
}

Status reopen_if_lost(std::unique_ptr<DbConnection>& slot) {
  if (!slot) return {};
  SessionState state = session_state(*slot);
  if (!state.lost) {
    // Remembered while the client can still tell, for the later call that finds the session lost.
    // An unknown state is stored as false.
    slot->transaction_seen_open = state.in_transaction.value_or(false);
    return {};
  }
  // The client's own answer wins; the remembered flag counts only when it has none. This is read
  // before the slot changes, since a new connection starts with the flag false.
  const bool transaction_lost = state.in_transaction.value_or(slot->transaction_seen_open);
  auto reopened = open_connection(slot->engine(), slot->config());
  if (reopened) {
    Status tested = test_connection(**reopened);
    // A connection that opens but fails its test is dropped here and handled as a failed reopen,
    // so the slot keeps the old one.
    if (!tested) reopened = tested.take_error();
  }
  if (!reopened) {
    return fail("The connection to the server was lost and could not be opened again: " + reopened.error());
  }
  // Destroys the old connection and its session. It comes before the transaction check, so the
  // caller gets the failure with a working connection already in the slot.
  slot = std::move(*reopened);
  if (transaction_lost) return fail(kTransactionLost);
  return {};
}

Status test_connection(DbConnection& connection) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_test(connection.mysql());
    case Engine::Postgres: return pg_test(connection.pg());
    case Engine::Sqlite: return sqlite_test(connection.sqlite());
    case Engine::Elasticsearch: {
      // Only the success of the request counts; the health that the cluster reports in the body is
      // not looked at.
      Result<Json> health = es_get(connection.es(), "/_cluster/health");
      if (!health) return health.take_error();
      return {};
    }
  }
  return {};
}

std::string current_database(DbConnection& connection) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_current_database(connection.mysql());
    case Engine::Postgres: return pg_current_database(connection.pg());
    case Engine::Sqlite: return sqlite_current_database(connection.sqlite());
    // Elasticsearch has no current database, so the cluster name held by the client stands in for
    // it, without a request.
    case Engine::Elasticsearch: return connection.es().cluster_name;
  }
  return {};
}

bool transaction_open(DbConnection& connection) {
  // SQLite is asked directly because session_state has no SQLite call and would give no answer for
  // it.
  if (connection.engine() == Engine::Sqlite) return sqlite_in_transaction(connection.sqlite());
  return session_state(connection).in_transaction.value_or(false);
}

Result<std::uint64_t> execute_sql(DbConnection& connection, const std::string& sql) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_execute(connection.mysql(), sql);
    case Engine::Postgres: return pg_execute(connection.pg(), sql);
    case Engine::Sqlite: return sqlite_execute(connection.sqlite(), sql);
    case Engine::Elasticsearch: return fail("Writes are not supported for Elasticsearch in Quillbox v1.");
  }
  return fail("Unknown engine.");
}

Result<RowSet> query_rows(DbConnection& connection, const std::string& sql, const QueryOptions& options) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_query_rows(connection.mysql(), sql, options);
    case Engine::Postgres: return pg_query_rows(connection.pg(), sql, options);
    case Engine::Sqlite: return sqlite_query_rows(connection.sqlite(), sql, options);
    case Engine::Elasticsearch:
      return fail("Raw SQL is not supported on Elasticsearch. Use ES|QL in pro mode (FROM index | LIMIT 20).");
  }
  return fail("Unknown engine.");
}

// Has to agree with the switch in write_query_rows: an engine that answers true here needs a case
// there that writes rows.
bool rows_written_as_read(Engine engine) { return engine != Engine::Elasticsearch; }

Result<WrittenRows> write_query_rows(DbConnection& connection, const std::string& sql, const QueryOptions& options,
                                     JsonWriter& writer,
                                     const std::function<void(const std::vector<std::string>&)>& before_rows) {
  switch (connection.engine()) {
    case Engine::Sqlite: {
      SqliteSession& session = connection.sqlite();
      // Without read_only no guard is needed, and a depth above zero means that an enclosing
      // sqlite_within_read_only already provides it.
      if (!options.read_only || session.read_only_depth > 0) {
        return sqlite_write_rows(session, sql, options, writer, before_rows);
      }
      // The operation can return only a Status, so the rows' result is carried out through this
      // variable. The operation reports success even when the writing failed; that failure travels
      // inside `written`.
      std::optional<Result<WrittenRows>> written;
      Status status = sqlite_within_read_only(session, [&]() -> Status {
        written.emplace(sqlite_write_rows(session, sql, options, writer, before_rows));
        return {};
      });
      // Checked before `written` is read, because it is still empty if the guard failed before
      // running the operation.
      if (!status) return status.take_error();
      return std::move(*written);
    }
    case Engine::MySql: return mysql_write_rows(connection.mysql(), sql, options, writer, before_rows);
    case Engine::Postgres: return pg_write_rows(connection.pg(), sql, options, writer, before_rows);
    case Engine::Elasticsearch: break;
  }
  return fail("Rows are not written as read on this engine.");
}

Result<std::vector<std::string>> primary_key_columns(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_primary_key(connection.mysql(), table);
    case Engine::Postgres: return pg_table_primary_key(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_primary_key(connection.sqlite(), table);
    // Matches the "_id" column that the search answer reader puts in each row; the table name
    // plays no part.
    case Engine::Elasticsearch: return std::vector<std::string>{"_id"};
  }
  return fail("Unknown engine.");
}

// The operation takes no arguments, so it has to capture the connection it works on and a place
// for its results, as write_query_rows does with `written`.
Status within_read_only(DbConnection& connection, const std::function<Status()>& operation) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_within_read_only(connection.mysql(), operation);
    case Engine::Postgres: return pg_within_read_only(connection.pg(), operation);
    case Engine::Sqlite: return sqlite_within_read_only(connection.sqlite(), operation);
    case Engine::Elasticsearch: break;
  }
  return operation();
}

}  // namespace qb
