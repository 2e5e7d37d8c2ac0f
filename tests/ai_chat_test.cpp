// The ai_chat action end to end: the page's history goes through the
// dispatcher to a loopback provider stand-in, and the SQL it proposes runs
// read-only on a real database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/ai_settings_commands.h"
#include "commands/connection_commands.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "handlers/ai_chat.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"
#include "support/actions_fixture.h"
#include "support/ai_stand_in.h"
#include "support/config_home.h"
#include "support/scratch_database.h"

namespace qb {
namespace {

using test::AiStandIn;
using test::CannedAnswer;

// The content is a Json value and not a string, so that tests can also build entries with unusable
// content such as 42.
Json entry(const std::string& role, const Json& content) { return Json{{"role", role}, {"content", content}}; }

std::string sql_block(const std::string& sql) { return "Let me look.\n```sql\n" + sql + "\n```"; }

TEST(SanitizeHistory, KeepsTheNewestFortyUsableEntries) {
  Json sent = Json::array();
  for (int index = 1; index <= 45; ++index) {
    sent.push_back(entry(index % 2 ? "user" : "assistant", "m" + std::to_string(index)));
  }
  // Of 45 entries the oldest five go. Odd numbers are user entries, so the first one kept is the
  // assistant's m6.
  std::vector<Json> kept = sanitize_history(sent);
  ASSERT_EQ(kept.size(), 40u);
  EXPECT_EQ(kept.front(), entry("assistant", "m6"));
  EXPECT_EQ(kept.back(), entry("user", "m45"));
}

TEST(SanitizeHistory, DropsBadEntriesAndCutsLongOnes) {
  std::string long_text;
  for (int index = 0; index < 9000; ++index) long_text += "\xE2\x82\xAC";  // €, three bytes each
  // Only the last two of these ten survive. Roles must match exactly, and content must be text
  // that is not blank, where the em space (E2 80 83) counts as blank too. A kept entry loses extra
  // fields but not the spaces around its text.
  Json sent = Json::array({
      entry("User", "case matters"),
      entry("error", "not a chat role"),
      entry("tool", "not a chat role"),
      entry("user", 42),
      entry("user", " \t\n\xE2\x80\x83"),
      Json{{"content", "no role"}},
      Json{{"role", "user"}},
      "not an object",
      Json{{"role", "system"}, {"content", "  kept as sent  "}, {"extra", true}},
      entry("user", long_text),
  });
  std::vector<Json> kept = sanitize_history(sent);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], entry("system", "  kept as sent  "));
  std::string cut = kept[1]["content"].get<std::string>();
  // The limit counts characters, not bytes: 9000 signs of three bytes are cut to 8000, which is
  // 24000 bytes, and no sign is split.
  EXPECT_EQ(char_count(cut), 8000u);
  EXPECT_EQ(cut, long_text.substr(0, 8000 * 3));
}

TEST(AiContextNames, TakeTextNamesOnly) {
  // Tables are read from "name" and columns from "field", so the column entry that has only a
  // "name" is skipped, as are a number and an empty object.
  Json tables = Json::array({Json{{"name", "a"}}, Json{{"name", 5}}, Json::object(), Json{{"name", "b"}}});
  EXPECT_EQ(ai_table_names(tables), (std::vector<std::string>{"a", "b"}));
  Json columns = Json::array({Json{{"field", "id"}}, Json{{"name", "x"}}, Json{{"field", "name"}}});
  EXPECT_EQ(ai_column_names(columns), (std::vector<std::string>{"id", "name"}));
}

class AiChatTest : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The keyring requirement stands ahead of the first secret_set, because this setup already
    // writes to the credential store.
    QB_REQUIRE_THROWAWAY_KEYRING();
    stand_in_ = std::make_unique<AiStandIn>(AiStandIn::Shape::OpenAi);
    // Blanking the key gives each test the same keyless start, whatever the account held before.
    ASSERT_TRUE(secret_set(ai_key_account("custom"), "").ok());
    ASSERT_TRUE(configure("custom", stand_in_->base_url(), std::nullopt));
  }

  // Saves the provider's settings as the settings dialog does; true when
  // the provider is then ready.
  bool configure(const std::string& provider, const std::string& base_url, std::optional<std::string> key) {
    AiSettingsUpdate update;
    update.active_provider = provider;
    update.model = "model-1";
    update.base_url = base_url;
    update.api_key = std::move(key);
    auto ready = ai_settings_set(*state_, update);
    EXPECT_TRUE(ready.ok()) << ready.error();
    // A failed save is recorded as a test failure and also reported as not ready, so callers can
    // assert on the result alone.
    return ready.ok() && *ready;
  }

  void make_users() {
    connect_sqlite(db_path_);
    exec("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT)");
    exec("INSERT INTO users (name) VALUES ('ada'), ('bob'), ('cy')");
  }

  Json chat(const Json& messages, const std::string& table = "") {
    // The history travels as JSON text inside a string parameter, not as a nested list.
    return data_of("ai_chat", {{"messages", messages.dump()}, {"table", table}});
  }
  Json ask(const std::string& question) { return chat(Json::array({entry("user", question)})); }

  // The system prompt of a recorded request.
  std::string prompt_of(std::size_t request) {
    return stand_in_->requests().at(request).json()["messages"][0]["content"].get<std::string>();
  }
  Json messages_of(std::size_t request) { return stand_in_->requests().at(request).json()["messages"]; }

  // The error the typed-SQL road gives for a statement with Edit-Mode off.
  std::string typed_sql_error(const std::string& sql) {
    // Edit-Mode is forced off to get the read-only refusal and then restored, so a loop that tests
    // with it on can call this between chats. Comparing with this text shows that a chat run fails
    // with the same words as typed SQL.
    bool stored = state_->store.edit_mode;
    set_edit_mode(false);
    std::string message = envelope_error("sql_run", {{"sql", sql}});
    set_edit_mode(stored);
    return message;
  }

  std::unique_ptr<AiStandIn> stand_in_;
};

TEST_F(AiChatTest, TheProviderSeesTheSanitisedHistoryAfterItsInstructions) {
  make_users();
  Json sent = Json::array();
  for (int index = 1; index <= 45; ++index) sent.push_back(entry("user", "q" + std::to_string(index)));
  sent.push_back(entry("tool", "dropped"));
  chat(sent);
  Json messages = messages_of(0);
  // The "tool" entry is dropped before the newest forty are taken. That leaves q6 to q45 plus the
  // system message, 41 in all; had it been counted first, the list would start at q7.
  ASSERT_EQ(messages.size(), 41u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1]["content"], "q6");
  EXPECT_EQ(messages[40]["content"], "q45");
  // A caller that sends the list itself instead of its JSON text is served too.
  data_of("ai_chat", {{"messages", Json::array({entry("user", "sent as a list")})}});
  EXPECT_EQ(messages_of(1)[1], entry("user", "sent as a list"));
}

TEST_F(AiChatTest, TheContextNamesFortyTablesAndTheFocusTablesColumns) {
  connect_sqlite(db_path_);
  std::string expected_names;
  for (int index = 0; index < 100; ++index) {
    // Zero padding to three digits (7 gives t007, 42 gives t042) makes name order equal creation
    // order, so the expected first forty hold either way.
    std::string name = "t" + std::string(index < 10 ? "00" : "0") + std::to_string(index);
    exec("CREATE TABLE " + name + " (id INTEGER, label TEXT)");
    // Only t000 to t039 are listed. The focus table t042 lies outside that range on purpose: its
    // columns must be named even though the list does not reach it.
    if (index < 40) expected_names += (expected_names.empty() ? "" : ", ") + name;
  }
  struct ContextCase {
    const char* focus;
    std::string second_line;
  };
  const ContextCase cases[] = {
      {"", ""},
      {"t042", "\nFocus table `t042` columns: id, label"},
      {"missing_table", ""},
  };
  std::size_t request = 0;
  for (const ContextCase& c : cases) {
    SCOPED_TRACE(c.focus);
    Json answer = chat(Json::array({entry("user", "What is here?")}), c.focus);
    EXPECT_EQ(answer["reply"], "(no answer queued)");
    std::string prompt = prompt_of(request++);
    std::string expected = "Engine: sqlite. Tables: " + expected_names + c.second_line + "\nRules:";
    // The leading line feed pins the context to the start of a line. A missing or unknown focus
    // table adds no line, so the rules follow the table list directly.
    EXPECT_NE(prompt.find("\n" + expected), std::string::npos) << prompt;
  }
}

TEST_F(AiChatTest, AnEmptyDatabaseEndsTheFirstLineAfterTables) {
  connect_sqlite(db_path_);
  ask("Anything?");
  EXPECT_NE(prompt_of(0).find("\nEngine: sqlite. Tables: \nRules:"), std::string::npos);
}

TEST_F(AiChatTest, AnAnswerWithoutSqlIsOneRequest) {
  make_users();
  stand_in_->queue_text("I can only read data.");
  Json answer = ask("Delete everything");
  // Without SQL the keys are still present, as null and an empty list, so the page can read them
  // unconditionally.
  EXPECT_EQ(answer, Json({{"reply", "I can only read data."}, {"result", nullptr}, {"sql", nullptr},
                          {"steps_sql", Json::array()}}));
  EXPECT_EQ(stand_in_->requests().size(), 1u);
}

TEST_F(AiChatTest, ARunCarriesTheRowCapInSqlButStepsKeepTheProposal) {
  make_users();
  stand_in_->queue_text(sql_block("SELECT name FROM users ORDER BY id"));
  Json answer = ask("Who is there?");
  EXPECT_EQ(answer["reply"], "Let me look.");
  // The row limit is added to the statement that runs, while steps_sql keeps the provider's own
  // wording.
  EXPECT_EQ(answer["sql"], "SELECT name FROM users ORDER BY id LIMIT 200");
  EXPECT_EQ(answer["steps_sql"], Json::array({"SELECT name FROM users ORDER BY id"}));
  EXPECT_EQ(answer["result"]["rows"], Json::parse(R"([{"name":"ada"},{"name":"bob"},{"name":"cy"}])"));
  EXPECT_EQ(stand_in_->requests().size(), 1u);
}

TEST_F(AiChatTest, TheRunsRowsStopAtTheReplyCap) {
  make_users();
  exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
  // Each body is four digits and a thousand x's, 1004 characters, so forty rows come to about 40
  // KB, far more than the cap used below has room for.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
       "INSERT INTO notes SELECT i, printf('%04d', i) || printf('%.1000c', 'x') FROM n");
  // Beyond the envelope allowance there are 8192 bytes for rows. Nine bodies alone need 9036,
  // hence fewer than nine rows are expected.
  const std::size_t cap = kReplyEnvelopeBytes + 8 * 1024;
  stand_in_->queue_text(sql_block("SELECT body FROM notes ORDER BY id"));
  Json params{{"messages", Json::array({entry("user", "Show the notes")}).dump()}};
  // The handler is called directly because this test has to pass its own cap.
  auto envelope = handle_ai_chat(*state_, params, cap);
  ASSERT_TRUE(envelope.ok()) << envelope.error();
  EXPECT_LE(dump_json(*envelope).size(), cap);
  const Json& result = (*envelope)["data"]["result"];
  EXPECT_EQ(result["truncated"], true);
  ASSERT_GT(result["rows"].size(), 0u);
  EXPECT_LT(result["rows"].size(), 9u);
  // The last row kept still has its full text: the cap drops whole rows and does not shorten a
  // value.
  EXPECT_EQ(result["rows"].back()["body"].get<std::string>().size(), 1004u);
}

TEST_F(AiChatTest, AFailedRunIsShownToTheProviderWhichAnswersAgain) {
  make_users();
  const std::string bad = "SELECT nickname FROM users";
  const std::string good = "SELECT name FROM users WHERE id = 1";
  // The expected error comes from running the same statement as typed SQL, so the test does not
  // depend on the engine's exact wording.
  const std::string error = typed_sql_error(bad);
  stand_in_->queue_text("First try.\n```sql\n" + bad + "\n```");
  stand_in_->queue_text("Fixed.\n```sql\n" + good + "\n```");
  // The question is the last user entry even when the history ends with an
  // assistant entry.
  Json answer = chat(Json::array({entry("user", "Name of user 1?"), entry("assistant", "Which table?")}));

  EXPECT_EQ(answer["reply"], "Fixed.");
  EXPECT_EQ(answer["steps_sql"], Json::array({bad, good}));
  EXPECT_EQ(answer["sql"], good + " LIMIT 200");
  EXPECT_EQ(answer["result"]["rows"], Json::parse(R"([{"name":"ada"}])"));
  ASSERT_EQ(stand_in_->requests().size(), 2u);
  Json retry = messages_of(1);
  // The system message, the two history entries and the two retry entries make five.
  ASSERT_EQ(retry.size(), 5u);
  // The provider sees its first answer rebuilt as reply, SQL and error, without the fence. The
  // retry then repeats the user's question, not the assistant entry that ended the history.
  EXPECT_EQ(retry[3], entry("assistant", "First try.\nSQL: " + bad + "\nError: " + error));
  EXPECT_EQ(retry[4], entry("user", "That SQL failed (" + error + "). Fix it and answer: Name of user 1?"));
}

TEST_F(AiChatTest, ThreeFailedRunsEndWithTheThirdError) {
  make_users();
  const std::string proposals[] = {"SELECT a FROM users", "SELECT b FROM users", "SELECT c FROM users"};
  // The reply text differs per attempt, so the final reply shows which attempt it came from.
  for (const std::string& sql : proposals) stand_in_->queue_text("Try " + sql + "\n```sql\n" + sql + "\n```");
  Json answer = ask("Columns?");
  EXPECT_EQ(answer["steps_sql"], Json::array({proposals[0], proposals[1], proposals[2]}));
  // Since no run succeeded, the statement is returned as proposed, without the row limit that a
  // successful run carries.
  EXPECT_EQ(answer["sql"], proposals[2]);
  EXPECT_EQ(answer["result"], nullptr);
  EXPECT_EQ(answer["reply"], "Try " + proposals[2] + "\n\nI proposed SQL, but it could not run: " +
                                 typed_sql_error(proposals[2]));
  // The third failure goes to the user and is not sent back to the provider, so there is no fourth
  // request.
  ASSERT_EQ(stand_in_->requests().size(), 3u);
  EXPECT_EQ(messages_of(2).size(), 6u) << "the system message, the question and four retry entries";
}

TEST_F(AiChatTest, AProviderErrorOnTheSecondAttemptRejectsTheWholeTurn) {
  make_users();
  // The unknown column makes the first run fail locally, which is what triggers the second request
  // and its 500 answer.
  stand_in_->queue_text(sql_block("SELECT missing FROM users"));
  stand_in_->queue(CannedAnswer{500, R"({"error":{"message":"overloaded"}})", {}, {}});
  // The call itself is rejected with the provider's body quoted; the first attempt's reply and SQL
  // are not returned.
  EXPECT_EQ(rejection("ai_chat", {{"messages", Json::array({entry("user", "Hi")}).dump()}}),
            R"(AI provider error (500 Internal Server Error): {"error":{"message":"overloaded"}})");
}

TEST_F(AiChatTest, ChecksRunInTheOrderReadinessHistoryConnection) {
  const std::string no_history = "[]";
  const std::string question = Json::array({entry("user", "Hi")}).dump();
  // The provider is ready and the question usable here, so only the connection is missing. The
  // next line, still unconnected, gets the history message instead, which puts the history check
  // before the connection check.
  EXPECT_EQ(rejection("ai_chat", {{"messages", question}}), "Not connected.");
  EXPECT_EQ(envelope_error("ai_chat", {{"messages", no_history}}), "Enter a message to chat with your data.");
  // Text that is not JSON, an object in place of a list, and a list whose only entry has a wrongly
  // cased role all count as an empty history.
  const std::string unusable[] = {"not json", "{\"role\":\"user\"}", R"([{"role":"User","content":"x"}])"};
  for (const std::string& messages : unusable) {
    EXPECT_EQ(envelope_error("ai_chat", {{"messages", messages}}), "Enter a message to chat with your data.");
  }
  EXPECT_EQ(envelope_error("ai_chat", {}), "Enter a message to chat with your data.");
  // A blank base URL makes "custom" not ready. The empty history sent next would fail as well, so
  // getting the settings message shows that readiness is checked first.
  EXPECT_FALSE(configure("custom", "", std::nullopt));
  EXPECT_EQ(envelope_error("ai_chat", {{"messages", no_history}}), "Configure an AI provider in AI settings first.");
  EXPECT_TRUE(stand_in_->requests().empty());
}

TEST_F(AiChatTest, TheKeyTravelsOnlyInTheRequestHeader) {
  const std::string key = "sk-quillbox-secret-4711";
  // Taken before the first key is stored and held to the end of the test, so it spans both writes
  // to this account and the final clearing.
  testing_support::KeyringAccountLock lock(ai_key_account("openai"));
  ASSERT_TRUE(configure("openai", stand_in_->base_url(), key));
  make_users();
  // The provider echoes the key, in its answer and in its error body.
  stand_in_->queue_text("Your key " + key + " works.\n" + sql_block("SELECT name FROM users"));
  // This answer serves the second chat. A provider's error body is quoted in the failure, so the
  // key has to be masked there too.
  stand_in_->queue(CannedAnswer{
      401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"(."}})", {}, {}});

  Json answer = ask("Names?");
  auto failed = call("ai_chat", {{"messages", Json::array({entry("user", "Again")}).dump()}});

  EXPECT_EQ(stand_in_->requests().at(0).header("authorization"), "Bearer " + key);
  // The whole answer is searched as text, which covers the SQL, the steps and the rows along with
  // the reply.
  EXPECT_EQ(dump_json(answer).find(key), std::string::npos);
  EXPECT_NE(answer["reply"].get<std::string>().find("Your key [API key hidden] works."), std::string::npos);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().find(key), std::string::npos);
  EXPECT_NE(failed.error().find("Incorrect API key provided: [API key hidden]."), std::string::npos)
      << failed.error();
  EXPECT_EQ(dump_json(ai_settings_get(*state_)).find(key), std::string::npos);
  // Every regular file below the configuration directory is read, so a key written beside the
  // settings would be found whatever file it landed in.
  for (const auto& file : std::filesystem::recursive_directory_iterator(std::getenv("XDG_CONFIG_HOME"))) {
    if (!file.is_regular_file()) continue;
    EXPECT_EQ(testing_support::read_file(file.path()).find(key), std::string::npos) << file.path();
  }
  // A key stored with a line break (before such keys were refused) is not
  // sent: it would add a header of its own to the request.
  ASSERT_TRUE(secret_set(ai_key_account("openai"), key + "\r\nX-Injected: 1").ok());
  // The count is taken before the call and compared after it, which shows that the refusal happens
  // before anything is sent.
  const std::size_t requests = stand_in_->requests().size();
  auto refused = call("ai_chat", {{"messages", Json::array({entry("user", "Again")}).dump()}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kAiKeyControlRefusal);
  EXPECT_EQ(stand_in_->requests().size(), requests);
  // The test ends with the account blank, so the malformed key does not stay behind for whatever
  // uses it next.
  ASSERT_TRUE(secret_set(ai_key_account("openai"), "").ok());
}

// Statements an AI provider might propose that would change data, with the
// stored Edit-Mode off and on: every engine refuses them and nothing changes.
class AiChatWrites : public AiChatTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    AiChatTest::SetUp();
    // A skip or fatal failure in the base setup returns only from that function, so without this
    // check the scratch database would be opened on a fixture that is not ready.
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    scratch_ = std::make_unique<test::ScratchDatabase>(GetParam(), dir_);
    QB_REQUIRE_SCRATCH(*scratch_);
    auto connected = connection_connect(*state_, scratch_->config(), false);
    ASSERT_TRUE(connected.ok()) << connected.error();
    exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body VARCHAR(40))");
    exec("INSERT INTO notes (id, body) VALUES (1, 'keep'), (2, 'keep')");
  }
  void TearDown() override {
    // The connection is dropped before the scratch database it points to is destroyed, and both go
    // before the base teardown. The check covers a setup that ended before state_ was set.
    if (state_) state_->connection.reset();
    scratch_.reset();
    AiChatTest::TearDown();
  }
  std::string notes() {
    auto rows = query_rows(*state_->connection, "SELECT id, body FROM notes ORDER BY id");
    // A failing query yields its error text, which then shows up as a difference from the rows
    // recorded earlier.
    return rows.ok() ? dump_json(Json(rows->rows)) : rows.error();
  }
  std::unique_ptr<test::ScratchDatabase> scratch_;
};

TEST_P(AiChatWrites, AreRefusedWhateverTheStoredEditMode) {
  // The last of these only reads, but at 20007 characters it is too long. It is looked up by index
  // 3 further down, so engine-specific statements have to be appended after it.
  std::vector<std::string> writes = {"DELETE FROM notes", "UPDATE notes SET body = 'gone'",
                                     "SELECT 1; DELETE FROM notes", "SELECT " + std::string(20000, '1')};
  if (GetParam() == Engine::Sqlite) writes.push_back("PRAGMA user_version = 5");
  if (GetParam() == Engine::MySql) {
    // Functions whose bodies act beyond the read-only run: a user variable
    // of the host's session and a global setting.
    exec("CREATE FUNCTION chat_mark() RETURNS INT BEGIN SET @qb_chat = 1; RETURN 1; END");
    exec("CREATE FUNCTION chat_global() RETURNS INT BEGIN SET GLOBAL max_connections = 778; RETURN 1; END");
    writes.push_back("SELECT chat_mark() AS n");
    writes.push_back("SELECT chat_global() AS n");
  }
  if (GetParam() == Engine::Postgres) {
    // This begins with WITH and ends in a SELECT, yet it deletes rows, so judging a statement by
    // its first keyword would let it through.
    writes.push_back("WITH gone AS (DELETE FROM notes RETURNING id) SELECT * FROM gone");
    // The text is put together only when it runs; a session lock outlives
    // the read-only run.
    writes.push_back("SELECT query_to_xml(concat('select pg_', 'advisory_lock(21)'), true, false, '')");
  }
  const std::string before = notes();
  std::size_t request = 0;
  for (bool edit_mode : {false, true}) {
    for (const std::string& write : writes) {
      SCOPED_TRACE(write.substr(0, 60) + (edit_mode ? " (Edit-Mode on)" : " (Edit-Mode off)"));
      set_edit_mode(edit_mode);
      stand_in_->queue_text(sql_block(write));
      // The refused write counts as a failed run, so the provider is asked again; this second
      // answer has no SQL and ends the turn.
      stand_in_->queue_text("I cannot do that.");
      Json answer = ask("Clean up");
      EXPECT_EQ(answer["reply"], "I cannot do that.");
      // The answer still names the refused statement, with a null result.
      EXPECT_EQ(answer["sql"], write);
      EXPECT_EQ(answer["result"], nullptr);
      EXPECT_EQ(answer["steps_sql"], Json::array({write}));
      const std::string error = typed_sql_error(write);
      EXPECT_FALSE(error.empty());
      // Each write costs two requests, the proposal and the retry, so the retry is at request + 1
      // and the counter moves on by two.
      Json retry = messages_of(request + 1);
      EXPECT_EQ(retry.back()["content"], "That SQL failed (" + error + "). Fix it and answer: Clean up");
      request += 2;
      EXPECT_EQ(notes(), before);
    }
  }
  EXPECT_EQ(typed_sql_error(writes[3]), "Query is too long.");
  if (GetParam() == Engine::Sqlite) {
    EXPECT_EQ(scalar("PRAGMA user_version"), 0);
  }
  if (GetParam() == Engine::MySql) {
    // A user variable that was never set reads as NULL, so null here shows that the function body
    // did not run in this session.
    EXPECT_EQ(scalar("SELECT @qb_chat"), nullptr);
    EXPECT_NE(scalar("SELECT @@GLOBAL.max_connections"), "778");
    EXPECT_NE(typed_sql_error("SELECT chat_mark() AS n").find("runs \"SET @qb_chat = 1\", which is not a read"),
              std::string::npos);
  }
  if (GetParam() == Engine::Postgres) {
    // A session-level advisory lock stays listed after its transaction ends, so a count of zero
    // shows that it was not taken.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"), 0);
  }
}

// The lambda supplies the suffix of each test's name, which GoogleTest requires to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, AiChatWrites, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) { return engine_name(info.param); });

}  // namespace
}  // namespace qb
