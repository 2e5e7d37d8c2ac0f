// Stopping a long command through the host channel: a command that would run
// for hours on SQLite, MariaDB or PostgreSQL, a dump import that generates rows
// without end and an AI or Elasticsearch request that is never answered each answer
// "Stopped." once command_stop is called beside them, leave nothing
// half-written, and the next command works. The dump import's size bound
// ends an endless dump on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands/ai_settings_commands.h"
#include "dialects/elasticsearch_dialect.h"
#include "lib.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"
#include "sql_import/dump_import.h"
#include "support/ai_stand_in.h"
#include "support/bounded_wait.h"
#include "support/config_home.h"
#include "support/data_home.h"
#include "support/scratch_engine_fixture.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::finished;
using test::reach_or_end;

// A trillion rows on every engine (MariaDB ends a recursion after 1000
// steps, so the rows come from a join of four 1000-row sets).
constexpr const char* kThousand = "WITH RECURSIVE d(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM d WHERE x < 1000) ";
const std::string kEndlessQuery = std::string(kThousand) + "SELECT COUNT(*) FROM d a, d b, d c, d e";
const std::string kEndlessInsert = std::string("INSERT INTO filled (x) SELECT x FROM (") + kThousand +
                                   "SELECT a.x FROM d a, d b, d c, d e) AS s";

// SQLite recurses without end.
constexpr const char* kEndlessRows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

// A dump of two statements whose second one fills the table without end.
const std::string kEndlessDump = std::string("CREATE TABLE t (x INTEGER);\nINSERT INTO t ") + kEndlessRows +
                                 "SELECT x FROM c;\n";

class NoDesktop : public HostPlatform {
 public:
  std::optional<std::string> pick_file(const PickerSpec&) override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// The host channel as a front door drives it: a command on a thread of its
// own, the stop beside it on the test's thread.
class HostChannel {
 public:
  explicit HostChannel(AppState& state) : state_(state) {}

  std::future<CommandReply> start(const std::string& command, Json args) {
    return std::async(std::launch::async, [this, command, args = std::move(args)] {
      return route_host_call(&state_, platform_, command, args);
    });
  }

  CommandReply call(const std::string& command, Json args = Json::object()) {
    return route_host_call(&state_, platform_, command, args);
  }

  static Json action(const std::string& sub_action, Json params = Json::object()) {
    params["action"] = "quillbox_ajax";
    params["nonce"] = "quillbox";
    params["sub_action"] = sub_action;
    return Json{{"params", std::move(params)}};
  }

  // The answer of a resolved reply as a value.
  static Json answer(CommandReply& reply) {
    EXPECT_TRUE(reply.resolved) << reply.value.dump();
    return Json::parse(take_reply_text(reply).view());
  }

  // Asks the running command to stop once it is inside a stoppable call.
  void stop_when_blocked() {
    reach_or_end([&] { return state_.command_stop.in_stoppable_call(); }, "the command's stoppable call");
    CommandReply stopped = call("command_stop");
    EXPECT_EQ(answer(stopped), Json(true));
  }

 private:
  AppState& state_;
  NoDesktop platform_;
};

class StopOnEngine : public testing::ScratchEngineTest {
 protected:
  StopOnEngine() : ScratchEngineTest(/*edit_mode=*/true) {}
};

struct StopCase {
  const char* name;
  bool edit_mode;
  std::string sql;
};

TEST_P(StopOnEngine, AnEndlessStatementAnswersStoppedAndTheNextCommandWorks) {
  exec("CREATE TABLE filled (x INTEGER)");
  const StopCase cases[] = {
      {"a read with Edit-Mode off", false, kEndlessQuery},
      {"a write in Edit-Mode", true, kEndlessInsert},
  };
  HostChannel channel(*state_);
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_edit_mode(c.edit_mode);
    auto running = channel.start("quillbox_ajax", HostChannel::action("sql_run", {{"sql", c.sql}}));
    channel.stop_when_blocked();
    CommandReply stopped = finished(running, "the stopped sql_run");
    Json envelope = HostChannel::answer(stopped);
    EXPECT_EQ(envelope["success"], false);
    EXPECT_EQ(envelope["data"]["message"], kStopped);
    // Nothing of the stopped write stays, and the session takes the next
    // command as usual, with no stop left over.
    Json count = HostChannel::action("sql_run", {{"sql", "SELECT COUNT(*) AS n FROM filled"}});
    CommandReply next = channel.call("quillbox_ajax", count);
    Json counted = HostChannel::answer(next);
    ASSERT_EQ(counted["success"], true) << counted.dump();
    EXPECT_EQ(counted["data"]["rows"][0]["n"].dump(), is(Engine::MySql) ? "\"0\"" : "0");
  }
  EXPECT_FALSE(state_->command_stop.running());
}

// A table whose rows with x of 500 or more take without end to write (a
// trigger that never finishes for them), so that a write of such a row is
// under way for as long as the test needs, after other rows went in fast.
std::vector<std::string> slow_target_schema(Engine engine) {
  const std::string table = "CREATE TABLE target (id INTEGER PRIMARY KEY, x INTEGER)";
  switch (engine) {
    case Engine::Sqlite:
      return {table, "CREATE TABLE big (x INTEGER)",
              "INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
              "SELECT x FROM c",
              "CREATE TRIGGER slow_insert AFTER INSERT ON target WHEN NEW.x >= 500 BEGIN "
              "SELECT COUNT(*) FROM big a, big b, big c, big d; END",
              "CREATE TRIGGER slow_update AFTER UPDATE ON target WHEN NEW.x >= 500 BEGIN "
              "SELECT COUNT(*) FROM big a, big b, big c, big d; END"};
    case Engine::MySql:
      return {table,
              "CREATE TRIGGER slow_insert BEFORE INSERT ON target FOR EACH ROW BEGIN "
              "IF NEW.x >= 500 THEN DO SLEEP(3600); END IF; END",
              "CREATE TRIGGER slow_update BEFORE UPDATE ON target FOR EACH ROW BEGIN "
              "IF NEW.x >= 500 THEN DO SLEEP(3600); END IF; END"};
    case Engine::Postgres:
      return {table,
              "CREATE FUNCTION slow_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
              "IF NEW.x >= 500 THEN PERFORM pg_sleep(3600); END IF; RETURN NEW; END $$",
              "CREATE TRIGGER slow_row BEFORE INSERT OR UPDATE ON target FOR EACH ROW EXECUTE FUNCTION slow_row()"};
    case Engine::Elasticsearch: break;
  }
  return {};
}

// The server's sessions that wait inside the slow trigger, seen from a
// connection of their own; nothing on SQLite, which has no such view.
std::optional<std::string> waiting_in_trigger_sql(Engine engine) {
  if (engine == Engine::MySql) {
    return "SELECT COUNT(*) AS n FROM information_schema.processlist WHERE state = 'User sleep' AND db = DATABASE()";
  }
  if (engine == Engine::Postgres) {
    return "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = current_database()";
  }
  return std::nullopt;
}

// A count as text, whatever JSON type the engine gives it.
std::string count_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

struct WriteStopCase {
  const char* name;
  // The write, as the page sends it.
  std::string sub_action;
  Json params;
};

class StopDuringWrite : public StopOnEngine {
 protected:
  void SetUp() override {
    StopOnEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& sql : slow_target_schema(engine())) exec(sql);
    exec("INSERT INTO target (id, x) VALUES (1, 1)");
    channel_ = std::make_unique<HostChannel>(*state_);
  }

  Json run(const std::string& sql) {
    CommandReply reply = channel_->call("quillbox_ajax", HostChannel::action("sql_run", {{"sql", sql}}));
    return HostChannel::answer(reply);
  }

  std::string count(const std::string& where) {
    Json answer = run("SELECT COUNT(*) AS n FROM target WHERE " + where);
    EXPECT_EQ(answer["success"], true) << answer.dump();
    return count_text(answer["data"]["rows"][0]["n"]);
  }

  // Waits until the write is inside the slow trigger: on a server, until
  // another session sees it wait there; on SQLite, until it is inside a
  // stoppable call, the only sign the file gives of it.
  void wait_for_the_slow_row() {
    ASSERT_TRUE(eventually([&] { return state_->command_stop.in_stoppable_call(); }));
    auto probe_sql = waiting_in_trigger_sql(engine());
    if (!probe_sql) return;
    auto probe = open_connection(engine(), scratch_->config());
    ASSERT_TRUE(probe.ok()) << probe.error();
    ASSERT_TRUE(eventually([&] {
      auto rows = query_rows(**probe, *probe_sql);
      return rows.ok() && !rows->rows.empty() && count_text(rows->rows[0]["n"]) != "0";
    })) << "the write never reached the slow trigger";
  }

  // Starts the write, stops it in the slow row and answers the failure's
  // text: the rejection of a row import or cell update, the failure envelope
  // of sql_run.
  std::string stopped(const WriteStopCase& write) {
    auto running = channel_->start("quillbox_ajax", HostChannel::action(write.sub_action, write.params));
    wait_for_the_slow_row();
    CommandReply stop = channel_->call("command_stop");
    EXPECT_EQ(HostChannel::answer(stop), Json(true));
    if (running.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << "the stopped write did not answer within a minute";
      return "";
    }
    CommandReply reply = running.get();
    if (!reply.resolved) return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    Json envelope = HostChannel::answer(reply);
    EXPECT_EQ(envelope["success"], false) << envelope.dump();
    return envelope["data"].value("message", envelope.dump());
  }

  std::unique_ptr<HostChannel> channel_;
};

// The import's rows have x from `first_x` to 600: from 1, the rows before
// 500 go in fast and the stop lands midway; from 500, in the first row.
std::vector<WriteStopCase> write_stop_cases(int first_x = 1) {
  Json rows = Json::array();
  for (int x = first_x; x <= 600; ++x) rows.push_back(Json::array({1000 + x, x}));
  return {
      {"a row import", "table_import",
       {{"table", "target"}, {"columns", Json::array({"id", "x"}).dump()}, {"rows", rows.dump()}}},
      {"a cell update", "cell_update",
       {{"table", "target"}, {"column", "x"}, {"value", "777"}, {"is_null", "0"}, {"pk", Json{{"id", 1}}.dump()}}},
      {"a writing sql_run", "sql_run", {{"sql", "INSERT INTO target (id, x) VALUES (9000, 9000)"}}},
  };
}

// Nothing of the stopped write is written, then or after the next statement
// that commits; no transaction stays open, so a read with Edit-Mode off
// answers at once.
TEST_P(StopDuringWrite, AStoppedWriteLeavesNothingAndNoTransaction) {
  for (const WriteStopCase& write : write_stop_cases()) {
    SCOPED_TRACE(write.name);
    set_edit_mode(true);
    EXPECT_EQ(stopped(write), kStopped);
    EXPECT_FALSE(transaction_open(*state_->connection));
    set_edit_mode(false);
    EXPECT_EQ(count("id > 1000"), "0");
    EXPECT_EQ(count("id = 1 AND x = 1"), "1");
    set_edit_mode(true);
    Json committed = run("CREATE TABLE committed_after_" + std::string(write.sub_action) + " (x INTEGER)");
    EXPECT_EQ(committed["success"], true) << committed.dump();
    set_edit_mode(false);
    EXPECT_EQ(count("id > 1000"), "0");
    EXPECT_EQ(count("id = 1 AND x = 1"), "1");
  }
  EXPECT_FALSE(state_->command_stop.running());
}

// Inside a transaction the user opened, the stopped write is undone alone:
// the user's own row stays, the transaction stays open and usable, and its
// COMMIT keeps the user's row only. SQLite ends the whole transaction of a
// write it interrupts; there the answer says so and nothing stays. (On
// SQLite, where the test cannot see which row is being written, every row
// of the import is a slow one, so that the stop lands inside a statement.)
TEST_P(StopDuringWrite, AStoppedWriteInsideTheUsersTransactionIsUndoneAlone) {
  set_edit_mode(true);
  int own_id = 500;
  for (const WriteStopCase& write : write_stop_cases(is(Engine::Sqlite) ? 500 : 1)) {
    SCOPED_TRACE(write.name);
    ++own_id;
    ASSERT_EQ(run(is(Engine::MySql) ? "START TRANSACTION" : "BEGIN")["success"], true);
    const std::string own_row = "id = " + std::to_string(own_id);
    ASSERT_EQ(run("INSERT INTO target (id, x) VALUES (" + std::to_string(own_id) + ", 2)")["success"], true);
    const std::string answer = stopped(write);
    if (is(Engine::Sqlite)) {
      EXPECT_EQ(answer,
                std::string(kStopped) +
                    " The database ended the open transaction with it: the changes made in that transaction before "
                    "were rolled back too.");
      EXPECT_FALSE(transaction_open(*state_->connection));
      EXPECT_EQ(count(own_row), "0");
    } else {
      EXPECT_EQ(answer, kStopped);
      EXPECT_TRUE(transaction_open(*state_->connection));
      EXPECT_EQ(count(own_row), "1");
      Json committed = run("COMMIT");
      EXPECT_EQ(committed["success"], true) << committed.dump();
      EXPECT_FALSE(transaction_open(*state_->connection));
      EXPECT_EQ(count(own_row), "1");
    }
    EXPECT_EQ(count("id > 1000"), "0");
    EXPECT_EQ(count("id = 1 AND x = 1"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StopDuringWrite, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

INSTANTIATE_TEST_SUITE_P(Engines, StopOnEngine, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

TEST(StopCommand, AnswersFalseWhenNoCommandRuns) {
  AppState state;
  HostChannel channel(state);
  CommandReply idle = channel.call("command_stop");
  EXPECT_EQ(HostChannel::answer(idle), Json(false));
  // A stop asked for between commands does not reach the next one.
  CommandReply status = channel.call("connection_status");
  EXPECT_EQ(HostChannel::answer(status)["connected"], false);
}

class StopImport : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    imports_ = dump_imports_folder();
    fs::create_directories(imports_);
    before_ = files_in(imports_);
    dump_ = temp_path("endless.sql");
    testing_support::write_file(dump_, kEndlessDump);
  }

  fs::path imports_;
  std::set<std::string> before_;
  std::string dump_;
};

TEST_F(StopImport, AStoppedImportLeavesNoFileAndTheNextConnectWorks) {
  HostChannel channel(*state_);
  Json dump_config{{"engine", "sql"}, {"path", dump_}};
  auto running = channel.start("connection_connect", Json{{"config", dump_config}, {"save", false}});
  channel.stop_when_blocked();
  CommandReply stopped = finished(running, "the stopped dump import");
  EXPECT_FALSE(stopped.resolved);
  EXPECT_EQ(stopped.value, OrderedJson(kStopped));
  EXPECT_EQ(files_in(imports_), before_);
  EXPECT_FALSE(state_->connection);

  Json sqlite_config{{"engine", "sqlite"}, {"path", db_path_}};
  CommandReply next = channel.call("connection_connect", Json{{"config", sqlite_config}, {"save", false}});
  EXPECT_EQ(HostChannel::answer(next)["connected"], true);
}

TEST_F(StopImport, ConnectingElsewhereStopsTheRunningImport) {
  HostChannel channel(*state_);
  Json dump_config{{"engine", "sql"}, {"path", dump_}};
  auto running = channel.start("connection_connect", Json{{"config", dump_config}, {"save", false}});
  reach_or_end([&] { return state_->command_stop.in_stoppable_call(); }, "the import's stoppable call");
  // The front doors tell the channel of a connect as it arrives, before it
  // waits its turn.
  EXPECT_EQ(on_call_arrival(state_.get(), "connection_connect"), Arrival::Queue);
  CommandReply stopped = finished(running, "the import stopped by a connect elsewhere");
  EXPECT_EQ(stopped.value, OrderedJson(kStopped));
  EXPECT_EQ(files_in(imports_), before_);
}

TEST_F(StopImport, AnEndlessDumpEndsAtTheSizeBound) {
  // A small room stands for the real one (1 GiB), which takes seconds to
  // fill; with it the bound is exactly 256 KB.
  const std::uint64_t room = 256 * 1024 - kEndlessDump.size() * kImportGrowthFactor;
  auto imported = import_sql_dump(dump_, room);
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), "The new database reached its size limit of 256.0 KB for a dump of " +
                                  std::to_string(kEndlessDump.size()) +
                                  " B, so the import was stopped and nothing was kept.");
  EXPECT_EQ(files_in(imports_), before_);
}

class StopAiRequest : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    QB_REQUIRE_THROWAWAY_KEYRING();
    stand_in_ = std::make_unique<test::AiStandIn>(test::AiStandIn::Shape::OpenAi);
    ASSERT_TRUE(secret_set(ai_key_account("custom"), "").ok());
    AiSettingsUpdate update;
    update.active_provider = "custom";
    update.model = "model-1";
    update.base_url = stand_in_->base_url();
    auto ready = ai_settings_set(*state_, update);
    ASSERT_TRUE(ready.ok() && *ready) << (ready.ok() ? "not ready" : ready.error());
  }

  std::unique_ptr<test::AiStandIn> stand_in_;
};

TEST_F(StopAiRequest, AProviderThatNeverAnswersIsStopped) {
  connect_sqlite(db_path_);
  // The stand-in keeps the request open for longer than any test runs.
  stand_in_->queue(test::CannedAnswer{200, stand_in_->text_body("too late"), {}, std::chrono::hours(1)});
  HostChannel channel(*state_);
  Json messages = Json::array({Json{{"role", "user"}, {"content", "How many rows?"}}});
  auto running = channel.start("quillbox_ajax", HostChannel::action("ai_chat", {{"messages", messages.dump()}}));
  reach_or_end([&] { return stand_in_->requests().size() == 1; }, "the provider request");
  CommandReply stop = channel.call("command_stop");
  EXPECT_EQ(HostChannel::answer(stop), Json(true));
  CommandReply stopped = finished(running, "the stopped AI request");
  EXPECT_FALSE(stopped.resolved);
  EXPECT_EQ(stopped.value, OrderedJson(kStopped));

  CommandReply next = channel.call("quillbox_ajax", HostChannel::action("sql_run", {{"sql", "SELECT 1 AS one"}}));
  EXPECT_EQ(HostChannel::answer(next)["data"]["rows"][0]["one"], 1);
}

// A loopback listener that takes connections into its backlog and never
// answers them.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 4) == 0) {
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { ::close(listener_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // True once a client has connected and waits.
  bool has_caller() const {
    pollfd waiting{listener_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
};

TEST(StopEsRequest, AClusterThatNeverAnswersIsStopped) {
  SilentServer cluster;
  ASSERT_NE(cluster.port(), 0);
  EsClient client;
  client.base_url = "http://127.0.0.1:" + std::to_string(cluster.port());
  AppState state;
  auto running = std::async(std::launch::async, [&] {
    RunningCommand command(state.command_stop);
    return es_get(client, "/_cluster/health");
  });
  reach_or_end([&] { return cluster.has_caller(); }, "the cluster request");
  EXPECT_TRUE(state.command_stop.request());
  Result<Json> stopped = finished(running, "the stopped cluster request");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), kStopped);
}

}  // namespace
}  // namespace qb
