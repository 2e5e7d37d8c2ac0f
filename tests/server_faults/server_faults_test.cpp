// Servers that fail under the host: a listener that accepts and never
// answers, keepalive on every server socket, and the suite's own MariaDB and
// PostgreSQL restarted under a live session, idle or in the middle of a
// query, with and without an open transaction. The restarts need servers of
// their own, so this suite runs under a scripts/db_servers.sh of its own
// (see tests/server_faults.cmake), which offers the restart commands.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "commands/connection_commands.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/server_link.h"
#include "handlers/dispatch.h"
#include "support/actions_fixture.h"
#include "support/bounded_wait.h"
#include "support/db_servers.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 that accepts every connection and never sends
// a byte, like a host whose server process hangs.
class BlackHoleListener {
 public:
  BlackHoleListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stopping_) {
        int accepted = accept(listener_, nullptr, nullptr);
        if (accepted >= 0) held_.push_back(accepted);
      }
    });
  }
  ~BlackHoleListener() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
    for (int held : held_) close(held);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  std::thread thread_;
};

struct FaultEngine {
  const char* name;
  test::TestServer (*server)();
  const char* restart_variable;
  const char* long_query;
  const char* begin;
};

// The long queries run for far longer than the test waits, and name the
// column fault_probe, by which the test finds them among the server's
// sessions. (The guard refuses the sleep functions, so both engines count a
// join instead.)
const FaultEngine kMysql = {
    "mysql", test::mysql_test_server, "QB_MYSQL_RESTART",
    "WITH RECURSIVE d(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM d WHERE x < 1000) "
    "SELECT COUNT(*) AS fault_probe FROM d a, d b, d c, d e",
    "START TRANSACTION"};
const FaultEngine kPostgres = {
    "postgres", test::pg_test_server, "QB_PG_RESTART",
    "WITH RECURSIVE d(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM d WHERE x < 1000) "
    "SELECT COUNT(*) AS fault_probe FROM d a, d b, d c, d e",
    "BEGIN"};

class ServerFaults : public testing::ActionsTest, public ::testing::WithParamInterface<FaultEngine> {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    server_ = GetParam().server();
  }

  void connect() {
    auto connected = connection_connect(*state_, *server_.config, false);
    ASSERT_TRUE(connected.ok()) << connected.error();
  }

  // Restarts the suite's own server with the command db_servers.sh offers.
  void restart_server() {
    const char* command = std::getenv(GetParam().restart_variable);
    ASSERT_NE(command, nullptr) << "run through tests/server_faults.cmake, which offers the restart commands";
    ASSERT_EQ(std::system(command), 0) << "the server did not come back";
  }

  int server_socket() const {
    DbConnection& connection = *state_->connection;
    if (connection.engine() == Engine::MySql) return static_cast<int>(mysql_get_socket(connection.mysql().handle));
    return PQsocket(connection.pg().conn);
  }

  void expect_keepalive_on_socket() {
    const int fd = server_socket();
    ASSERT_GE(fd, 0);
    const std::pair<int, int> expected[] = {{SO_KEEPALIVE, 1},
                                            {TCP_KEEPIDLE, kKeepaliveIdleSeconds},
                                            {TCP_KEEPINTVL, kKeepaliveIntervalSeconds},
                                            {TCP_KEEPCNT, kKeepaliveProbes},
                                            {TCP_USER_TIMEOUT, kUnacknowledgedTimeoutMs}};
    for (const auto& [option, value] : expected) {
      int actual = -1;
      socklen_t size = sizeof actual;
      int level = option == SO_KEEPALIVE ? SOL_SOCKET : IPPROTO_TCP;
      ASSERT_EQ(getsockopt(fd, level, option, &actual, &size), 0);
      EXPECT_EQ(actual, value) << "socket option " << option;
    }
  }

  // Whether the server runs the long query now, as a session of its own
  // sees it.
  bool server_runs_long_query(AppState& observer) {
    const bool mysql = GetParam().name == std::string("mysql");
    const std::string sql =
        mysql ? "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
                "INFO LIKE '%fault_probe%'"
              : "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active' AND "
                "query LIKE '%fault_probe%'";
    Json params = {{"action", "quillbox_ajax"}, {"nonce", "quillbox"}, {"sub_action", "sql_run"}, {"sql", sql}};
    auto reply = dispatch_action(observer, params);
    if (!reply.ok() || (*reply)["success"] != true) return false;
    const Json& n = (*reply)["data"]["rows"][0]["n"];
    return n.is_number_integer() ? n.get<long>() > 0 : n.is_string() && n != "0";
  }

  // The reply the transport sends for an action, read back, or the text of
  // its rejection.
  Json text_answer(const std::string& sub_action, Json params) {
    params["sub_action"] = sub_action;
    auto text = dispatch_action_text(*state_, params);
    return text.ok() ? Json::parse(text->view()) : Json(text.error());
  }

  Json count_of(const std::string& table) {
    return data_of("sql_run", {{"sql", "SELECT COUNT(*) AS n FROM " + table}})["rows"][0]["n"];
  }

  test::TestServer server_;
};

TEST_P(ServerFaults, AListenerThatNeverAnswersTimesOutWithAClearText) {
  BlackHoleListener listener;
  ASSERT_NE(listener.port(), 0);
  ConnectionConfig config;
  config.engine = GetParam().name;
  config.host = "127.0.0.1";
  config.port = listener.port();
  config.user = "quill";
  auto started = Clock::now();
  auto connecting = std::async(std::launch::async, [&] { return connection_connect(*state_, config, false); });
  auto connected = test::finished(connecting, "the connect to a listener that never answers");
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_FALSE(connected.ok());
  // The time-out's own text, and not before its time: a busy machine only
  // makes the wait longer.
  EXPECT_EQ(connected.error(), connect_timeout_text("127.0.0.1", listener.port()));
  EXPECT_GE(seconds, kConnectTimeoutSeconds - 1);
  EXPECT_FALSE(state_->connection);
}

TEST_P(ServerFaults, ARestartedServerIsReconnectedForTheNextAction) {
  QB_REQUIRE_SERVER(server_);
  connect();
  expect_keepalive_on_socket();
  exec("DROP TABLE IF EXISTS fault_rows");
  exec("CREATE TABLE fault_rows (id INTEGER PRIMARY KEY)");
  exec("INSERT INTO fault_rows VALUES (1), (2)");

  // Restarted while the host is idle: the next action works as it is.
  restart_server();
  EXPECT_EQ(data_of("table_browse", {{"table", "fault_rows"}})["rows"].size(), 2u);
  expect_keepalive_on_socket();

  // Restarted in the middle of a query: that query fails, the next works.
  AppState observer;
  auto watching = connection_connect(observer, *server_.config, false);
  ASSERT_TRUE(watching.ok()) << watching.error();
  auto running = std::async(std::launch::async, [&] {
    auto reply = call("sql_run", {{"sql", GetParam().long_query}});
    return !reply.ok() ? reply.error() : dump_json(*reply);
  });
  test::reach_or_end([&] { return server_runs_long_query(observer); }, "the long query on the server");
  restart_server();
  std::string long_query_error = test::finished(running, "the query cut off by the restart");
  EXPECT_FALSE(long_query_error.empty());
  EXPECT_EQ(long_query_error.find("\"success\":true"), std::string::npos) << long_query_error;
  EXPECT_EQ(data_of("table_browse", {{"table", "fault_rows"}})["rows"].size(), 2u);
}

TEST_P(ServerFaults, ALostTransactionIsReportedAndNothingReplayed) {
  QB_REQUIRE_SERVER(server_);
  connect();
  exec("DROP TABLE IF EXISTS fault_tx");
  exec("CREATE TABLE fault_tx (id INTEGER PRIMARY KEY)");
  set_edit_mode(true);
  ASSERT_FALSE(data_of("sql_run", {{"sql", GetParam().begin}}).is_null());
  ASSERT_FALSE(data_of("sql_run", {{"sql", "INSERT INTO fault_tx VALUES (1)"}}).is_null());
  restart_server();
  EXPECT_EQ(rejection("sql_run", {{"sql", "INSERT INTO fault_tx VALUES (2)"}}),
            "The connection to the server was lost and has been opened again. The transaction that was open is "
            "lost; nothing was replayed.");
  const Json none = GetParam().name == std::string("mysql") ? Json("0") : Json(0);
  EXPECT_EQ(count_of("fault_tx"), none) << "neither the lost insert nor the refused one ran";
  // A session that ended without a transaction is reopened silently.
  restart_server();
  EXPECT_EQ(count_of("fault_tx"), none);
}

// The exports write their reply as text while the rows are read; they are
// dispatched in the same order as every other action, so the first of them
// after a restart opens the session again, and a transaction lost with it
// is reported before anything runs.
TEST_P(ServerFaults, TheRepliesWrittenAsTextReopenALostSessionToo) {
  QB_REQUIRE_SERVER(server_);
  connect();
  exec("DROP TABLE IF EXISTS fault_text");
  exec("CREATE TABLE fault_text (id INTEGER PRIMARY KEY)");
  exec("INSERT INTO fault_text VALUES (1), (2)");
  const Json query_export = {{"sql", "SELECT id FROM fault_text ORDER BY id"}};

  restart_server();
  Json exported = text_answer("sql_export", query_export);
  EXPECT_EQ(exported["success"], true) << exported.dump();
  EXPECT_EQ(exported["data"]["values"].size(), 2u) << exported.dump();
  restart_server();
  Json table = text_answer("table_export", {{"table", "fault_text"}});
  EXPECT_EQ(table["data"]["row_count"], 2) << table.dump();

  set_edit_mode(true);
  ASSERT_FALSE(data_of("sql_run", {{"sql", GetParam().begin}}).is_null());
  ASSERT_FALSE(data_of("sql_run", {{"sql", "INSERT INTO fault_text VALUES (3)"}}).is_null());
  restart_server();
  EXPECT_EQ(text_answer("sql_export", query_export),
            "The connection to the server was lost and has been opened again. The transaction that was open is "
            "lost; nothing was replayed.");
  const Json two = GetParam().name == std::string("mysql") ? Json("2") : Json(2);
  EXPECT_EQ(count_of("fault_text"), two) << "the insert was lost with its transaction";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFaults, ::testing::Values(kMysql, kPostgres),
                         [](const ::testing::TestParamInfo<FaultEngine>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qb
