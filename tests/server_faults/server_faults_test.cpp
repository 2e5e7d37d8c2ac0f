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
#include <thread>
#include <vector>

#include "commands/connection_commands.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/server_link.h"
#include "support/actions_fixture.h"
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

const FaultEngine kMysql = {"mysql", test::mysql_test_server, "QB_MYSQL_RESTART", "SELECT SLEEP(20)",
                            "START TRANSACTION"};
// A sleep is refused like SLEEP, so the long query counts instead.
const FaultEngine kPostgres = {"postgres", test::pg_test_server, "QB_PG_RESTART",
                               "WITH RECURSIVE d(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM d WHERE x < 1000) "
                               "SELECT COUNT(*) FROM d a, d b, d c, d e",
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
  auto connected = connection_connect(*state_, config, false);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), connect_timeout_text("127.0.0.1", listener.port()));
  EXPECT_GE(seconds, kConnectTimeoutSeconds - 1);
  EXPECT_LT(seconds, kConnectTimeoutSeconds + 5);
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
  std::string long_query_error;
  std::thread running([&] {
    auto reply = call("sql_run", {{"sql", GetParam().long_query}});
    long_query_error = !reply.ok() ? reply.error() : dump_json(*reply);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  restart_server();
  running.join();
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

INSTANTIATE_TEST_SUITE_P(Servers, ServerFaults, ::testing::Values(kMysql, kPostgres),
                         [](const ::testing::TestParamInfo<FaultEngine>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qb
