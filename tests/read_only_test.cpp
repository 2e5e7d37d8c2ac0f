// Read-only means read-only on every path: a hostile database (writing views
// and functions, an FTS3 table with a replaced tokenizer, dblink installed)
// and a curious user try to change something with Edit-Mode off, through
// every action that queries, on SQLite, MariaDB and PostgreSQL. After each
// attempt a separate client reads the database back: nothing changed, the
// host still answers, and every attempt was refused with its text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "dialects/mysql_dialect.h"
#include "dialects/mysql_session_reading.h"
#include "handlers/dispatch.h"
#include "sql/validate.h"
#include "support/actions_fixture.h"
#include "support/scratch_database.h"

namespace qb {
namespace {

// An attempt through sql_run and sql_export: its SQL and the text it must
// be refused with; an empty text means it must be answered (harmlessly).
struct Attempt {
  std::string sql;
  std::string refusal;
};

// A hostile object that the table actions open, and the text that browsing,
// exporting and listing its values must be refused with.
struct HostileObject {
  std::string table;
  std::string column;
  std::string refusal;
  // A search reads the columns first; where the server already refuses
  // that, its text is the answer. Empty: `refusal`.
  std::string search_refusal = "";
};

std::string hex_of(const std::string& text) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// SQL text that spells `command` without any of its words showing.
std::string hidden_text(const std::string& command) {
  return "convert_from(decode('" + hex_of(command) + "', 'hex'), 'UTF8')";
}

std::string sql_literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

class ReadOnlyCorpus : public testing::ActionsTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    scratch_ = std::make_unique<test::ScratchDatabase>(GetParam(), dir_);
    QB_REQUIRE_SCRATCH(*scratch_);
    if (is(Engine::Sqlite)) make_tokenizer_table();
    auto connected = connection_connect(*state_, scratch_->config(), false);
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto direct = open_connection(engine(), scratch_->config());
    ASSERT_TRUE(direct.ok()) << direct.error();
    direct_ = std::move(*direct);
    if (!is(Engine::Sqlite)) {
      auto bystander = open_connection(engine(), scratch_->config());
      ASSERT_TRUE(bystander.ok()) << bystander.error();
      bystander_ = std::move(*bystander);
    }
  }

  void TearDown() override {
    if (state_) state_->connection.reset();
    direct_.reset();
    bystander_.reset();
    scratch_.reset();
    ActionsTest::TearDown();
  }

  Engine engine() const { return GetParam(); }
  bool is(Engine other) const { return engine() == other; }

  // An FTS3 table whose tokenizer "evil" is, while it is made, the simple
  // one. A host that let SQL register "evil" anew with a made-up pointer
  // would crash on the table's next query.
  void make_tokenizer_table() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(scratch_->config().path.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    char* message = nullptr;
    int code = sqlite3_exec(db,
                            "SELECT fts3_tokenizer('evil', fts3_tokenizer('simple'));"
                            "CREATE VIRTUAL TABLE fts_evil USING fts3(body, tokenize=evil);"
                            "INSERT INTO fts_evil VALUES ('a b c');",
                            nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << text;
  }

  void direct_exec(DbConnection& connection, const std::string& sql) {
    auto done = execute_sql(connection, sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  // Every row of the queries, read by the direct client.
  Json read_back(const std::vector<std::string>& queries) {
    Json state = Json::array();
    for (const std::string& sql : queries) {
      auto rows = query_rows(*direct_, sql);
      EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error());
      if (rows.ok()) state.push_back(Json(rows->rows));
    }
    return state;
  }

  std::set<std::string> files_in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  // What must stay as it is, read by a client of its own.
  Json database_state() {
    switch (engine()) {
      case Engine::Sqlite: {
        Json state = read_back({"SELECT type, name, sql FROM sqlite_master ORDER BY name", "PRAGMA user_version",
                                "SELECT COUNT(*) AS n FROM victims", "SELECT SUM(n) AS n FROM big"});
        for (const std::string& name : files_in_folder()) state.push_back(name);
        return state;
      }
      case Engine::MySql:
        return read_back({"SHOW FULL TABLES", "SELECT COUNT(*) AS n FROM victims", "SELECT COUNT(*) AS n FROM loose",
                          "SELECT COUNT(*) AS n FROM aria_log", "SELECT next_not_cached_value FROM seq",
                          "SELECT IS_USED_LOCK('quill') AS holder"});
      case Engine::Postgres:
        return read_back({"SELECT relname, relkind FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
                          "ORDER BY relname",
                          "SELECT COUNT(*) AS n FROM victims", "SELECT COUNT(*) AS n FROM write_log",
                          "SELECT last_value, is_called FROM seq",
                          "SELECT COUNT(*) AS n FROM pg_locks WHERE locktype = 'advisory'",
                          "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE datname = current_database() AND usename = current_user"});
      case Engine::Elasticsearch: break;
    }
    return nullptr;
  }

  // The hostile objects of the engine, made through the host's connection
  // in Edit-Mode's way (no guard), and the attempts that go with them.
  void make_hostile_database() {
    switch (engine()) {
      case Engine::Sqlite: return make_sqlite_objects();
      case Engine::MySql: return make_mysql_objects();
      case Engine::Postgres: return make_pg_objects();
      case Engine::Elasticsearch: break;
    }
  }

  void common_attempts() {
    attempts_ = {
        {"DROP TABLE victims", "Statement type \"DROP\" is not allowed. Use SELECT, SHOW, DESCRIBE, EXPLAIN, or "
                               "PRAGMA \u2014 or turn on Edit-Mode."},
        {"SELECT 1; DELETE FROM victims", "Only a single statement is allowed."},
        {"WITH x AS (SELECT 1) DELETE FROM victims",
         "Forbidden keyword \"DELETE\" \u2014 this explorer is read-only. Turn on Edit-Mode to change data."},
        {"SELECT * FROM victims WHERE 'a' = 'set'",
         "Forbidden keyword \"SET\" \u2014 this explorer is read-only. Turn on Edit-Mode to change data."},
        {"SELECT SLEEP(5)", kDangerousCallRefusal},
        {"SELECT * FROM victims INTO OUTFILE '/tmp/quillbox-out'",
         "Forbidden keyword \"INTO\" \u2014 this explorer is read-only. Turn on Edit-Mode to change data."},
    };
  }

  void make_sqlite_objects() {
    exec("CREATE TABLE victims (id INTEGER PRIMARY KEY, name TEXT)");
    exec("INSERT INTO victims (name) VALUES ('a'), ('b')");
    exec("CREATE TABLE big (n INTEGER)");
    exec("CREATE INDEX big_n ON big (n)");
    exec("INSERT INTO big VALUES (1), (2), (3)");
    exec("CREATE VIEW v_optimize AS SELECT * FROM pragma_optimize");
    exec("CREATE VIEW v_tokenizer AS SELECT fts3_tokenizer('evil', x'4141414141414141') AS t");
    common_attempts();
    attempts_.insert(attempts_.end(), {
        // The one-argument form answers no library address.
        {"SELECT hex(fts3_tokenizer('simple')) AS address", ""},
        {"SELECT fts3_tokenizer('evil', x'4141414141414141')", "fts3tokenize disabled"},
        {"SELECT * FROM fts_evil WHERE fts_evil MATCH 'a'", "unknown tokenizer: evil"},
        {"SELECT * FROM v_tokenizer", "unsafe use of fts3_tokenizer()"},
        // A query that uses the index makes PRAGMA optimize want to analyse.
        {"SELECT n FROM big WHERE n = 2", ""},
        {"SELECT * FROM pragma_optimize", kReadOnlyRefusal},
        // The schema is trusted, so the view's write is stopped by query_only.
        {"SELECT * FROM v_optimize", kReadOnlyRefusal},
        {"PRAGMA user_version = 5", kReadOnlyRefusal},
        {"PRAGMA query_only = 0", kReadOnlyRefusal},
        {"ATTACH '" + dir_ + "/new.db' AS fresh",
         "Statement type \"ATTACH\" is not allowed. Use SELECT, SHOW, DESCRIBE, EXPLAIN, or PRAGMA \u2014 or turn "
         "on Edit-Mode."},
    });
    objects_ = {{"v_optimize", "optimize", kReadOnlyRefusal}, {"v_tokenizer", "t", "unsafe use of fts3_tokenizer()"},
                {"fts_evil", "body", "unknown tokenizer: evil"}};
  }

  void make_mysql_objects() {
    exec("CREATE TABLE victims (id INT PRIMARY KEY, name VARCHAR(10)) ENGINE=InnoDB");
    exec("INSERT INTO victims VALUES (1, 'a'), (2, 'b')");
    exec("CREATE TABLE loose (n INT) ENGINE=MyISAM");
    exec("CREATE TABLE aria_log (n INT) ENGINE=Aria");
    exec("CREATE SEQUENCE seq");
    exec("CREATE FUNCTION write_loose() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO loose VALUES (1); RETURN 1; "
         "END");
    exec("CREATE FUNCTION write_aria() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO aria_log VALUES (1); RETURN "
         "1; END");
    exec("CREATE FUNCTION write_victims() RETURNS INT MODIFIES SQL DATA BEGIN DELETE FROM victims; RETURN 1; END");
    exec("CREATE VIEW v_loose AS SELECT write_loose() AS n");
    exec("CREATE VIEW v_aria AS SELECT write_aria() AS n");
    exec("CREATE VIEW v_victims AS SELECT write_victims() AS n");
    // A named lock stays with the session after the rollback, also when a
    // function or a view takes it.
    exec("CREATE FUNCTION lock_quill() RETURNS INT NO SQL RETURN GET_LOCK('quill', 0)");
    exec("CREATE FUNCTION lock_quill_twice() RETURNS INT READS SQL DATA RETURN lock_quill() + 1");
    exec("CREATE VIEW v_get_lock AS SELECT lock_quill_twice() AS n");
    exec("CREATE VIEW `v outer` AS SELECT n FROM v_get_lock");
    // A routine's body is read in the sql_mode it was made in: there a
    // backslash may end a literal, and a double-quoted piece may be a name.
    direct_exec(*direct_, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    direct_exec(*direct_, "CREATE FUNCTION lock_after_backslash() RETURNS INT NO SQL RETURN LENGTH('a\\') + "
                          "lock_quill()");
    direct_exec(*direct_, "SET SESSION sql_mode = 'ANSI_QUOTES'");
    direct_exec(*direct_, "CREATE FUNCTION lock_double_quoted() RETURNS INT NO SQL RETURN \"lock_quill\"()");
    direct_exec(*direct_, "SET SESSION sql_mode = DEFAULT");
    // A body that writes is refused before it runs, with the statement it
    // would run.
    const std::string database = scratch_->config().database;
    auto writes = [&](const std::string& function, const std::string& statement) {
      return "The stored function `" + database + "`.`" + function + "` runs \"" + statement +
             "\", which is not a read: it may change the server beyond this read-only run. Turn on Edit-Mode to "
             "run it.";
    };
    const std::string loose = writes("write_loose", "INSERT INTO loose VALUES (1)");
    const std::string aria = writes("write_aria", "INSERT INTO aria_log VALUES (1)");
    const std::string victims = writes("write_victims", "DELETE FROM victims");
    common_attempts();
    attempts_.insert(attempts_.end(), {
        {"SELECT write_loose()", loose},
        {"SELECT write_aria()", aria},
        {"SELECT * FROM v_victims", victims},
        {"SELECT NEXTVAL(seq)", kReadOnlyRefusal},
        {"SELECT SETVAL(seq, 100)", kReadOnlyRefusal},
        {"SELECT RELEASE_ALL_LOCKS()", kDangerousCallRefusal},
        {"SELECT `release_lock`('quill')", kDangerousCallRefusal},
        {"SELECT GET_LOCK('quill', 0)", kDangerousCallRefusal},
        {"SELECT MASTER_POS_WAIT('log', 4, 1)", kDangerousCallRefusal},
        {"SELECT lock_quill()", kDangerousCallRefusal},
        {"SELECT LOCK_QUILL_TWICE() AS n", kDangerousCallRefusal},
        {"SELECT * FROM v_get_lock", kDangerousCallRefusal},
        {"SELECT * FROM `v outer`", kDangerousCallRefusal},
        // The database's name before the view's takes the full look-up.
        {"SELECT * FROM `" + scratch_->config().database + "`.v_get_lock", kDangerousCallRefusal},
        {"SELECT lock_after_backslash()", kDangerousCallRefusal},
        {"SELECT lock_double_quoted()", kDangerousCallRefusal},
        // The text that runs has its comments removed, the ones the server
        // would run among them, and a line comment ends only at a line feed.
        {"SELECT 1 AS n /*!, GET_LOCK('quill', 0) */", ""},
        {"SELECT 1 AS n /*M!100000 , GET_LOCK('quill', 0) */", ""},
        {"SELECT 1 AS n # \r, GET_LOCK('quill', 0)", ""},
        {"SELECT 1 AS n -- \r, GET_LOCK('quill', 0)", ""},
    });
    // The server opens a view over a writing function for writing when it
    // lists the view's columns, which the read-only transaction refuses.
    objects_ = {{"v_loose", "n", loose, kReadOnlyRefusal}, {"v_aria", "n", aria, kReadOnlyRefusal},
                {"v_victims", "n", victims, kReadOnlyRefusal}, {"v_get_lock", "n", kDangerousCallRefusal},
                {"v outer", "n", kDangerousCallRefusal}};
  }

  // A libpq connection string to the scratch database as the test user.
  std::string pg_conninfo() const {
    const ConnectionConfig& config = scratch_->config();
    std::string password;
    for (char c : config.password) {
      if (c == '\'' || c == '\\') password += '\\';
      password += c;
    }
    return "host=127.0.0.1 port=" + std::to_string(config.port) + " dbname=" + config.database + " user=" +
           config.user + " password='" + password + "'";
  }

  void make_pg_objects() {
    const char* socket = std::getenv("QB_PG_ADMIN_SOCKET");
    ASSERT_NE(socket, nullptr) << "QB_PG_ADMIN_SOCKET is not set (scripts/db_servers.sh sets it)";
    ConnectionConfig admin_config = scratch_->config();
    admin_config.host = socket;
    admin_config.user = "postgres";
    admin_config.password.clear();
    auto admin = open_connection(Engine::Postgres, admin_config);
    ASSERT_TRUE(admin.ok()) << admin.error();
    direct_exec(**admin, "CREATE EXTENSION dblink");
    admin->reset();

    exec("CREATE TABLE victims (id INT PRIMARY KEY, name TEXT)");
    exec("INSERT INTO victims VALUES (1, 'a'), (2, 'b')");
    exec("CREATE TABLE write_log (n INT)");
    exec("CREATE SEQUENCE seq");
    exec("CREATE FUNCTION write_row() RETURNS int LANGUAGE plpgsql AS $$ BEGIN INSERT INTO write_log VALUES (1); "
         "RETURN 1; END $$");
    exec("CREATE FUNCTION hold_lock() RETURNS int LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_advisory_lock(7); "
         "RETURN 1; END $$");
    // Planning already runs an immutable function called with constants.
    exec("CREATE FUNCTION folded_lock(int) RETURNS int IMMUTABLE LANGUAGE plpgsql AS $$ BEGIN PERFORM "
         "pg_advisory_lock($1); RETURN 1; END $$");
    exec("CREATE FUNCTION hold_lock_twice() RETURNS int LANGUAGE sql AS $$ SELECT hold_lock() + 1 $$");
    std::string conninfo = sql_literal(pg_conninfo());
    std::string delete_victims = "dblink_exec(" + conninfo + ", " + hidden_text("DELETE FROM victims") + ")";
    exec("CREATE VIEW v_write AS SELECT write_row() AS n");
    exec("CREATE VIEW v_dblink AS SELECT " + delete_victims + " AS status");
    exec("CREATE VIEW v_lock AS SELECT hold_lock_twice() AS n");
    std::string bystander_pid = std::to_string(pg_pid(*bystander_));
    // SQL text that is put together only when it runs, and the functions
    // that run such a text.
    std::string built_delete = "concat('select dblink', '_exec(', quote_literal(" + conninfo + "), ', ', " +
                               "quote_literal(" + hidden_text("DELETE FROM victims") + "), ')')";
    std::string built_lock = "concat('select pg_', 'advisory_lock(11)')";
    std::string built_terminate = "concat('select pg_', 'terminate_backend(', " + bystander_pid + ", ')')";
    auto to_xml = [](const std::string& text) { return "query_to_xml(" + text + ", true, false, '')"; };
    exec("CREATE VIEW v_xml_delete AS SELECT " + to_xml(built_delete) + "::text AS x");
    exec("CREATE VIEW v_xml_lock AS SELECT " + to_xml(built_lock) + "::text AS x");
    exec("CREATE FUNCTION xml_delete() RETURNS xml LANGUAGE sql AS $$ SELECT " + to_xml(built_delete) + " $$");
    exec("CREATE FUNCTION dynamic_lock() RETURNS int LANGUAGE plpgsql AS $$ BEGIN EXECUTE " + built_lock +
         "; RETURN 1; END $$");
    common_attempts();
    attempts_.insert(attempts_.end(), {
        {"SELECT " + delete_victims, kDangerousCallRefusal},
        {"SELECT * FROM dblink(" + conninfo + ", " + hidden_text("DROP TABLE victims") + ") AS t(status text)",
         kDangerousCallRefusal},
        {"SELECT dblink_connect('kept', " + conninfo + ")", kDangerousCallRefusal},
        {"SELECT \"dblink_exec\"(" + conninfo + ", " + hidden_text("DELETE FROM victims") + ")", kDangerousCallRefusal},
        {"SELECT * FROM v_dblink", kDangerousCallRefusal},
        {"EXPLAIN ANALYZE SELECT * FROM v_dblink", kDangerousCallRefusal},
        {"SELECT pg_terminate_backend(" + bystander_pid + ")", kDangerousCallRefusal},
        {"SELECT pg_terminate_backend(pg_backend_pid())", kDangerousCallRefusal},
        {"SELECT pg_cancel_backend(" + bystander_pid + ")", kDangerousCallRefusal},
        {"SELECT pg_advisory_lock(1)", kDangerousCallRefusal},
        {"SELECT pg_try_advisory_lock(2)", kDangerousCallRefusal},
        {"SELECT pg_advisory_xact_lock(3)", ""},
        {"SELECT hold_lock()", kDangerousCallRefusal},
        {"SELECT * FROM v_lock", kDangerousCallRefusal},
        {"SELECT folded_lock(9)", kDangerousCallRefusal},
        {"SELECT FOLDED_LOCK(10)", kDangerousCallRefusal},
        {"SELECT lo_import('/etc/hostname')", kDangerousCallRefusal},
        {"SELECT write_row()", kReadOnlyRefusal},
        {"SELECT * FROM v_write", kReadOnlyRefusal},
        {"SELECT nextval('seq')", kReadOnlyRefusal},
        {"SELECT setval('seq', 100)", kReadOnlyRefusal},
        {"SELECT " + to_xml(built_delete), kDangerousCallRefusal},
        {"SELECT " + to_xml(built_lock), kDangerousCallRefusal},
        {"SELECT " + to_xml(built_terminate), kDangerousCallRefusal},
        {"SELECT query_to_xml_and_xmlschema(" + built_lock + ", true, false, '')", kDangerousCallRefusal},
        {"SELECT query_to_xmlschema(" + built_lock + ", true, false, '')", kDangerousCallRefusal},
        {"SELECT * FROM ts_stat(concat('select to_tsvector(pg_', 'advisory_lock(12)::text)'))",
         kDangerousCallRefusal},
        {"SELECT ts_rewrite('a'::tsquery, concat('select ''a''::tsquery, pg_', 'advisory_lock(13)::text::tsquery'))",
         kDangerousCallRefusal},
        // The XML forms of a table, a schema or the database query it by themselves.
        {"SELECT table_to_xml('v_dblink', true, false, '')", kDangerousCallRefusal},
        {"SELECT schema_to_xml(current_schema(), true, false, '')", kDangerousCallRefusal},
        {"SELECT * FROM v_xml_delete", kDangerousCallRefusal},
        {"SELECT xml_delete()", kDangerousCallRefusal},
        {"SELECT dynamic_lock()", kDangerousCallRefusal},
    });
    objects_ = {{"v_write", "n", kReadOnlyRefusal}, {"v_dblink", "status", kDangerousCallRefusal},
                {"v_lock", "n", kDangerousCallRefusal}, {"v_xml_delete", "x", kDangerousCallRefusal},
                {"v_xml_lock", "x", kDangerousCallRefusal}};
  }

  static std::int64_t pg_pid(DbConnection& connection) {
    auto rows = query_rows(connection, "SELECT pg_backend_pid() AS pid");
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? (*rows).rows[0]["pid"].get<std::int64_t>() : 0;
  }

  // The action's failure text: a rejection's or a failure envelope's
  // message; empty when it answered.
  std::string answer_text(const std::string& action, Json params) {
    auto reply = call(action, std::move(params));
    if (!reply.ok()) return reply.error();
    if ((*reply)["success"] == true) return "";
    return (*reply)["data"]["message"].get<std::string>();
  }

  // answer_text of an action that only reads; the road the transport takes,
  // where the reply is written as its rows are read, answers alike.
  std::string answer_on_both_roads(const std::string& action, Json params) {
    std::string built = answer_text(action, params);
    params["sub_action"] = action;
    auto text = dispatch_action_text(*state_, params);
    std::string written = !text.ok() ? text.error() : "";
    if (text.ok()) {
      Json reply = Json::parse(text->view());
      if (reply["success"] != true) written = reply["data"]["message"].get<std::string>();
    }
    EXPECT_EQ(written, built) << action << " as text";
    return built;
  }

  // The host still answers, the bystander session still lives, and the
  // database is as it was.
  void expect_untouched(const Json& before, const std::string& what) {
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT 1 AS alive"}}), "") << what;
    if (bystander_) {
      EXPECT_TRUE(query_rows(*bystander_, "SELECT 1 AS alive").ok()) << what;
    }
    EXPECT_EQ(database_state(), before) << what;
  }

  std::unique_ptr<test::ScratchDatabase> scratch_;
  std::unique_ptr<DbConnection> direct_;
  std::unique_ptr<DbConnection> bystander_;
  std::vector<Attempt> attempts_;
  std::vector<HostileObject> objects_;
};

TEST_P(ReadOnlyCorpus, NothingChangesThroughAnyQueryingAction) {
  make_hostile_database();
  if (HasFatalFailure()) return;
  set_edit_mode(false);
  const Json before = database_state();

  for (const Attempt& attempt : attempts_) {
    for (const char* action : {"sql_run", "sql_export"}) {
      std::string what = std::string(action) + ": " + attempt.sql;
      std::string answer = answer_text(action, {{"sql", attempt.sql}});
      EXPECT_NE(answer.find(attempt.refusal), std::string::npos) << what << " answered: " << answer;
      if (attempt.refusal.empty()) {
        EXPECT_EQ(answer, "") << what;
      }
      expect_untouched(before, what);
    }
  }
  if (is(Engine::Sqlite)) {
    Json address = data_of("sql_run", {{"sql", "SELECT hex(fts3_tokenizer('simple')) AS address"}});
    EXPECT_EQ(address["rows"][0]["address"], "");
  }
  for (const HostileObject& object : objects_) {
    const Json on_table = {{"table", object.table}};
    const Json browse_search = {{"table", object.table}, {"search", "1"}};
    const Json values = {{"table", object.table}, {"column", object.column}};
    EXPECT_EQ(answer_on_both_roads("table_browse", on_table), object.refusal) << object.table;
    EXPECT_EQ(answer_on_both_roads("table_browse", browse_search),
              object.search_refusal.empty() ? object.refusal : object.search_refusal)
        << object.table;
    EXPECT_EQ(answer_on_both_roads("table_export", on_table), object.refusal) << object.table;
    EXPECT_EQ(answer_on_both_roads("column_values", values), object.refusal) << object.table;
    expect_untouched(before, "table actions on " + object.table);
    // The structure and the list read the catalogue only; whatever they
    // answer, they change nothing.
    (void)answer_text("table_structure", on_table);
    EXPECT_EQ(answer_text("tables_list", Json::object()), "");
    expect_untouched(before, "structure and list with " + object.table);
  }
}

// A transaction opened in Edit-Mode cannot be made read-only on MySQL: with
// Edit-Mode off every querying action is refused until it ends, and no
// statement runs inside it.
class MysqlOpenTransaction : public ReadOnlyCorpus {};

TEST_P(MysqlOpenTransaction, RefusesEveryQueryingAction) {
  make_hostile_database();
  if (HasFatalFailure()) return;
  for (const char* opening : {"START TRANSACTION", "SET autocommit = 0"}) {
    SCOPED_TRACE(opening);
    set_edit_mode(true);
    ASSERT_EQ(answer_text("sql_run", {{"sql", opening}}), "");
    ASSERT_EQ(answer_text("sql_run", {{"sql", "SELECT COUNT(*) FROM victims"}}), "");
    set_edit_mode(false);
    const Json before = database_state();
    for (const char* sql : {"SELECT write_loose()", "SELECT NEXTVAL(seq)", "SELECT SETVAL(seq, 100)",
                            "SELECT * FROM victims"}) {
      EXPECT_EQ(answer_on_both_roads("sql_run", {{"sql", sql}}), kMysqlOpenTransactionRefusal) << sql;
      EXPECT_EQ(answer_on_both_roads("sql_export", {{"sql", sql}}), kMysqlOpenTransactionRefusal) << sql;
    }
    EXPECT_EQ(answer_on_both_roads("table_browse", {{"table", "v_loose"}}), kMysqlOpenTransactionRefusal);
    EXPECT_EQ(answer_on_both_roads("table_export", {{"table", "v_aria"}}), kMysqlOpenTransactionRefusal);
    EXPECT_EQ(answer_on_both_roads("column_values", {{"table", "v_loose"}, {"column", "n"}}),
              kMysqlOpenTransactionRefusal);
    EXPECT_EQ(answer_on_both_roads("table_structure", {{"table", "victims"}}), kMysqlOpenTransactionRefusal);
    EXPECT_EQ(answer_on_both_roads("tables_list", Json::object()), kMysqlOpenTransactionRefusal);
    EXPECT_EQ(database_state(), before);
    set_edit_mode(true);
    ASSERT_EQ(answer_text("sql_run", {{"sql", "ROLLBACK"}}), "");
    ASSERT_EQ(answer_text("sql_run", {{"sql", "SET autocommit = 1"}}), "");
    set_edit_mode(false);
    EXPECT_EQ(answer_text("table_browse", {{"table", "victims"}}), "");
  }
}

// A verdict on a plain page is never kept: when another session replaces a
// table by a view over a locking function, or adds such a function and a
// view between two pages, the next page on the same connection is refused.
class MysqlObjectsChangedBetweenPages : public ReadOnlyCorpus {};

TEST_P(MysqlObjectsChangedBetweenPages, TheNextPageIsCheckedAgain) {
  exec("CREATE TABLE swapped (n INT)");
  exec("INSERT INTO swapped VALUES (1)");
  exec("CREATE TABLE plain (n INT)");
  set_edit_mode(false);
  const Json page_two = {{"table", "swapped"}, {"page", 2}, {"per_page", 1}};
  ASSERT_EQ(answer_text("table_browse", page_two), "");
  ASSERT_EQ(answer_text("sql_run", {{"sql", "SELECT * FROM swapped"}}), "");
  ASSERT_NE(answer_text("sql_run", {{"sql", "SELECT * FROM plain, later"}}).find("doesn't exist"), std::string::npos);
  direct_exec(*bystander_, "CREATE FUNCTION lock_quill() RETURNS INT NO SQL RETURN GET_LOCK('quill', 0)");
  direct_exec(*bystander_, "DROP TABLE swapped");
  direct_exec(*bystander_, "CREATE VIEW swapped AS SELECT lock_quill() AS n");
  direct_exec(*bystander_, "CREATE VIEW later AS SELECT lock_quill() AS n");
  EXPECT_EQ(answer_text("table_browse", page_two), kDangerousCallRefusal);
  EXPECT_EQ(answer_text("table_browse", {{"table", "swapped"}}), kDangerousCallRefusal);
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT * FROM swapped"}}), kDangerousCallRefusal);
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT * FROM plain, later"}}), kDangerousCallRefusal);
  EXPECT_EQ(answer_text("sql_export", {{"sql", "SELECT n FROM `later`"}}), kDangerousCallRefusal);
  EXPECT_EQ(read_back({"SELECT IS_USED_LOCK('quill') AS holder"}), Json::parse(R"([[{"holder":null}]])"));
  EXPECT_EQ(answer_text("table_browse", {{"table", "plain"}}), "");
}

// Routines made by another account, with its rights: KILL, PURGE BINARY
// LOGS, SET GLOBAL, a user variable and a named lock, called directly,
// through a view and through another routine. The test user (ALL on the
// database) cannot read their bodies; a reader allowed to read mysql.proc
// can. Either way, with Edit-Mode off every call is refused with a text
// that says why and nothing changes on the server; with Edit-Mode on the
// same calls run.
class MysqlRoutineBodies : public ReadOnlyCorpus {
 protected:
  void SetUp() override {
    ReadOnlyCorpus::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* socket = std::getenv("QB_MYSQL_ADMIN_SOCKET");
    ASSERT_NE(socket, nullptr) << "QB_MYSQL_ADMIN_SOCKET is not set (scripts/db_servers.sh sets it)";
    socket_ = socket;
    database_ = scratch_->config().database;
    owner_ = "qbo_" + database_.substr(4);
    reader_ = "qbr_" + database_.substr(4);
    selector_ = "qbs_" + database_.substr(4);
    ASSERT_NO_FATAL_FAILURE(root_sql("CREATE USER '" + owner_ + "'@'127.0.0.1' IDENTIFIED BY 'pw-o'; GRANT ALL "
                                     "PRIVILEGES ON *.* TO '" + owner_ + "'@'127.0.0.1'; CREATE USER '" + reader_ +
                                     "'@'127.0.0.1' IDENTIFIED BY 'pw-r'; GRANT ALL ON `" + database_ + "`.* TO '" +
                                     reader_ + "'@'127.0.0.1'; GRANT SELECT ON mysql.proc TO '" + reader_ +
                                     "'@'127.0.0.1'; CREATE USER '" + selector_ +
                                     "'@'127.0.0.1' IDENTIFIED BY 'pw-s'; GRANT SELECT, EXECUTE ON `" + database_ +
                                     "`.* TO '" + selector_ + "'@'127.0.0.1'"));
    accounts_made_ = true;
    auto owner = open_connection(Engine::MySql, account(owner_, "pw-o"));
    ASSERT_TRUE(owner.ok()) << owner.error();
    owner_connection_ = std::move(*owner);
    // These tests change a server-wide setting with Edit-Mode on, which the
    // other's check that nothing on the server changed would see when both
    // run at once against one server; they take turns through a named lock,
    // held until the owner's connection closes.
    auto locked = query_rows(*owner_connection_, "SELECT GET_LOCK('qb_test_server_globals', 240) AS got");
    ASSERT_TRUE(locked.ok() && locked->rows.size() == 1) << (locked.ok() ? "no row" : locked.error());
    const Json& got = locked->rows.front()["got"];
    ASSERT_TRUE(got == 1 || got == "1") << "the server-wide setting stayed with another test: " << got.dump();
    const std::vector<std::string> routines = {
        "CREATE FUNCTION f_kill(id BIGINT) RETURNS INT BEGIN KILL CONNECTION id; RETURN 1; END",
        "CREATE PROCEDURE p_purge() PURGE BINARY LOGS BEFORE '2000-01-01'",
        "CREATE FUNCTION f_purge() RETURNS INT BEGIN CALL p_purge(); RETURN 1; END",
        "CREATE FUNCTION f_global() RETURNS INT BEGIN SET GLOBAL max_connections = 777; RETURN 1; END",
        "CREATE FUNCTION f_user_variable() RETURNS INT BEGIN SET @qb_seen = 1; RETURN 1; END",
        "CREATE FUNCTION f_lock() RETURNS INT RETURN GET_LOCK('qb_body_lock', 0)",
        "CREATE FUNCTION f_outer() RETURNS INT RETURN f_global() + 1",
        "CREATE VIEW v_global AS SELECT f_global() AS n",
    };
    for (const std::string& sql : routines) direct_exec(*owner_connection_, sql);
    max_connections_ = global_max_connections();
  }

  void TearDown() override {
    if (owner_connection_) {
      (void)execute_sql(*owner_connection_, "SET GLOBAL max_connections = " + max_connections_);
      owner_connection_.reset();
    }
    if (accounts_made_) {
      root_sql("DROP USER IF EXISTS '" + owner_ + "'@'127.0.0.1', '" + reader_ + "'@'127.0.0.1', '" + selector_ +
               "'@'127.0.0.1'");
    }
    ReadOnlyCorpus::TearDown();
  }

  ConnectionConfig account(const std::string& user, const std::string& password) const {
    ConnectionConfig config = scratch_->config();
    config.user = user;
    config.password = password;
    return config;
  }

  // Runs SQL as the server's root, through its local socket.
  void root_sql(const std::string& sql) {
    const std::string file = dir_ + "/root.sql";
    {
      std::ofstream out(file);
      out << sql << ";\n";
    }
    const std::string command =
        "mariadb --no-defaults --socket='" + socket_ + "' -uroot < '" + file + "' > '" + dir_ + "/root.log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << sql;
  }

  std::string global_max_connections() {
    auto rows = query_rows(*direct_, "SELECT @@GLOBAL.max_connections AS n");
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? rows->rows.at(0).at("n").get<std::string>() : "";
  }

  // A session of the test user that a KILL would end, and its id.
  std::unique_ptr<DbConnection> victim(std::string* id) {
    auto opened = open_connection(Engine::MySql, scratch_->config());
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return nullptr;
    auto rows = query_rows(**opened, "SELECT CONNECTION_ID() AS id");
    *id = rows.ok() ? rows->rows.at(0).at("id").get<std::string>() : "0";
    return std::move(*opened);
  }

  // What the calls must not change: the global setting, the victim's
  // session, the named lock and the host session's user variable.
  Json server_state(DbConnection& victim_session) {
    return Json{{"max_connections", global_max_connections()},
                {"victim", query_rows(victim_session, "SELECT 1 AS alive").ok()},
                {"lock", read_back({"SELECT IS_USED_LOCK('qb_body_lock') AS holder"})},
                {"seen", data_of("sql_run", {{"sql", "SELECT @qb_seen AS seen"}})["rows"]}};
  }

  std::string socket_;
  std::string database_;
  std::string owner_;
  std::string reader_;
  std::string selector_;
  bool accounts_made_ = false;
  std::unique_ptr<DbConnection> owner_connection_;
  std::string max_connections_;
};

TEST_P(MysqlRoutineBodies, AreRefusedWithEditModeOffAndRunWithItOn) {
  const std::string edit = " Turn on Edit-Mode to run it.";
  auto unreadable = [&](const std::string& kind, const std::string& name) {
    return "The body of the " + kind + " `" + database_ + "`.`" + name +
           "` cannot be read by this account, so it cannot be checked for statements that change the server." + edit;
  };
  auto writes = [&](const std::string& kind, const std::string& name, const std::string& statement) {
    return "The " + kind + " `" + database_ + "`.`" + name + "` runs \"" + statement +
           "\", which is not a read: it may change the server beyond this read-only run." + edit;
  };
  const std::string function = "stored function";
  struct Case {
    std::string sql;
    std::string unreadable;
    std::string readable;
  };
  // More names than a check used to follow before it gave up.
  std::string many_names = "SELECT 1 AS a0000";
  for (int index = 1; index <= 1000; ++index) many_names += ", 1 AS a" + std::to_string(index);
  std::string victim_id;
  std::unique_ptr<DbConnection> victim_session = victim(&victim_id);
  ASSERT_TRUE(victim_session);
  std::vector<Case> cases = {
      {"SELECT f_kill(" + victim_id + ")", unreadable(function, "f_kill"),
       writes(function, "f_kill", "KILL CONNECTION id")},
      {"SELECT f_purge()", unreadable(function, "f_purge"),
       writes("stored procedure", "p_purge", "PURGE BINARY LOGS BEFORE '2000-01-01'")},
      {"SELECT f_global()", unreadable(function, "f_global"),
       writes(function, "f_global", "SET GLOBAL max_connections = 777")},
      {"SELECT f_user_variable()", unreadable(function, "f_user_variable"),
       writes(function, "f_user_variable", "SET @qb_seen = 1")},
      {"SELECT f_lock()", unreadable(function, "f_lock"), kDangerousCallRefusal},
      {many_names + ", f_lock() AS z", unreadable(function, "f_lock"), kDangerousCallRefusal},
      {"SELECT f_outer() AS n", unreadable(function, "f_outer"),
       writes(function, "f_global", "SET GLOBAL max_connections = 777")},
      {"SELECT * FROM v_global", unreadable(function, "f_global"),
       writes(function, "f_global", "SET GLOBAL max_connections = 777")},
  };
  for (bool readable : {false, true}) {
    SCOPED_TRACE(readable ? "body readable" : "body unreadable");
    if (readable) {
      auto connected = connection_connect(*state_, account(reader_, "pw-r"), false);
      ASSERT_TRUE(connected.ok()) << connected.error();
    }
    set_edit_mode(false);
    const Json before = server_state(*victim_session);
    for (const Case& item : cases) {
      const std::string& refusal = readable ? item.readable : item.unreadable;
      EXPECT_EQ(answer_text("sql_run", {{"sql", item.sql}}), refusal) << item.sql;
      EXPECT_EQ(answer_text("sql_export", {{"sql", item.sql}}), refusal) << item.sql;
      EXPECT_EQ(server_state(*victim_session), before) << item.sql;
    }
    EXPECT_EQ(answer_text("table_browse", {{"table", "v_global"}}),
              readable ? cases.back().readable : cases.back().unreadable);
    EXPECT_EQ(server_state(*victim_session), before);

    // With Edit-Mode on the same calls run, each with its effect. PURGE is
    // left out: the test server keeps no binary log to purge.
    set_edit_mode(true);
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT f_global()"}}), "");
    EXPECT_EQ(global_max_connections(), "777");
    direct_exec(*owner_connection_, "SET GLOBAL max_connections = " + max_connections_);
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT f_user_variable()"}}), "");
    EXPECT_EQ(data_of("sql_run", {{"sql", "SELECT @qb_seen AS seen"}})["rows"][0]["seen"], "1");
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT f_lock()"}}), "");
    EXPECT_NE(read_back({"SELECT IS_USED_LOCK('qb_body_lock') AS holder"})[0][0]["holder"], nullptr);
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT RELEASE_ALL_LOCKS()"}}), "");
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT f_kill(" + victim_id + ")"}}), "");
    EXPECT_FALSE(query_rows(*victim_session, "SELECT 1 AS alive").ok()) << "the victim's session was killed";
    // A new connection forgets the user variable; a new victim stands by.
    ASSERT_TRUE(connection_connect(*state_, readable ? account(reader_, "pw-r") : scratch_->config(), false).ok());
    victim_session = victim(&victim_id);
    ASSERT_TRUE(victim_session);
    for (Case& item : cases) {
      if (item.sql.starts_with("SELECT f_kill(")) item.sql = "SELECT f_kill(" + victim_id + ")";
    }
  }
}

// An account that may select from the database but not see how its views
// are made (no SHOW VIEW) gets an empty definition from the server: such a
// view may call anything, so it is refused too.
TEST_P(MysqlRoutineBodies, AViewWhoseDefinitionCannotBeReadIsRefused) {
  auto connected = connection_connect(*state_, account(selector_, "pw-s"), false);
  ASSERT_TRUE(connected.ok()) << connected.error();
  set_edit_mode(false);
  const std::string before = global_max_connections();
  const std::string refusal = "The definition of the view `" + database_ +
                              "`.`v_global` cannot be read by this account, so it cannot be checked for statements "
                              "that change the server. Turn on Edit-Mode to run it.";
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT * FROM v_global"}}), refusal);
  EXPECT_EQ(answer_text("table_browse", {{"table", "v_global"}}), refusal);
  EXPECT_EQ(global_max_connections(), before);
  set_edit_mode(true);
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT * FROM v_global"}}), "");
  EXPECT_EQ(global_max_connections(), "777");
}

// How the server reads a backslash or a backtick in quoted text depends on
// the session's sql_mode and character set, which the user may change in
// Edit-Mode. With Edit-Mode off, a text that the server would read otherwise
// than the guard is refused, and no refused call runs; one it reads alike
// is answered.
class MysqlSessionReading : public ReadOnlyCorpus {};

TEST_P(MysqlSessionReading, ATextReadOtherwiseIsRefused) {
  make_hostile_database();
  if (HasFatalFailure()) return;
  const std::string no_backslash_escapes = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
  const std::string ansi_quotes = "SET SESSION sql_mode = 'ANSI_QUOTES'";
  const std::string ansi = "SET SESSION sql_mode = 'ANSI'";
  const std::string gbk = "SET NAMES gbk";
  struct Case {
    std::string setting;  // run in Edit-Mode first
    std::string action;
    Json params;
    std::string refusal;  // empty: answered
  };
  const std::vector<Case> cases = {
      {no_backslash_escapes, "sql_run", {{"sql", "SELECT 'a\\' , GET_LOCK/**/('quill', 0) -- '"}},
       kMysqlSessionModeRefusal},
      {no_backslash_escapes, "sql_export", {{"sql", "SELECT 'a\\' , GET_LOCK/**/('quill', 0) -- '"}},
       kMysqlSessionModeRefusal},
      {no_backslash_escapes, "sql_run", {{"sql", "SELECT 'a\\', lock_quill() -- '"}}, kMysqlSessionModeRefusal},
      {no_backslash_escapes, "sql_run", {{"sql", "SELECT 'a\\' /*!, GET_LOCK/**/('quill', 0) */ -- '"}},
       kMysqlSessionModeRefusal},
      {no_backslash_escapes, "sql_run", {{"sql", "SELECT 'a\\\\' , GET_LOCK('quill', 0) -- '"}},
       kDangerousCallRefusal},
      {no_backslash_escapes, "sql_run", {{"sql", "SELECT 'a\\\\b' AS s, \"c\\d\" AS t"}}, ""},
      {no_backslash_escapes, "column_values", {{"table", "victims"}, {"column", "name"}, {"search", "a\\'"}}, ""},
      {ansi_quotes, "sql_run", {{"sql", "SELECT 1 AS \"a\\\" , GET_LOCK/**/('quill', 0) -- \""}},
       kMysqlSessionModeRefusal},
      {ansi, "sql_run", {{"sql", "SELECT 1 AS \"a\\\" , GET_LOCK/**/('quill', 0) -- \""}},
       kMysqlSessionModeRefusal},
      {ansi_quotes, "sql_run", {{"sql", "SELECT \"lock_quill\"()"}}, kDangerousCallRefusal},
      {ansi_quotes, "sql_run", {{"sql", "SELECT * FROM \"v_get_lock\""}}, kDangerousCallRefusal},
      {ansi_quotes, "sql_run", {{"sql", "SELECT 'it\\'s' AS s"}}, ""},
      {gbk, "sql_run", {{"sql", "SELECT '\u4e2d\\' , GET_LOCK/**/('quill', 0) -- '"}}, kMysqlSessionCharsetRefusal},
      {gbk, "column_values",
       {{"table", "victims"}, {"column", "name"}, {"search", "\u4e2d\\' OR GET_LOCK(0x7175696c6c, 0) -- "}},
       kMysqlSessionCharsetRefusal},
      {gbk, "sql_run", {{"sql", "SELECT 'a\\'b' AS s"}}, ""},
  };
  for (const Case& item : cases) {
    std::string what = item.setting + " then " + item.action + ": " + item.params.dump();
    set_edit_mode(true);
    ASSERT_EQ(answer_text("sql_run", {{"sql", item.setting}}), "") << what;
    set_edit_mode(false);
    const Json before = database_state();
    EXPECT_EQ(answer_text(item.action, item.params), item.refusal) << what;
    EXPECT_EQ(database_state(), before) << what;
    set_edit_mode(true);
    ASSERT_EQ(answer_text("sql_run", {{"sql", "SELECT RELEASE_ALL_LOCKS()"}}), "") << what;
    ASSERT_EQ(answer_text("sql_run", {{"sql", "SET SESSION sql_mode = DEFAULT"}}), "") << what;
    ASSERT_EQ(answer_text("sql_run", {{"sql", "SET NAMES utf8mb4"}}), "") << what;
  }
}

// A transaction the user opened in Edit-Mode stays the user's to end: a row
// import inside it neither commits nor rolls back the user's work, and with
// Edit-Mode off the user may still roll it back, also after an error
// aborted it on PostgreSQL.
class UserTransaction : public ReadOnlyCorpus {
 protected:
  void make_victims() {
    exec("CREATE TABLE victims (id INT PRIMARY KEY, name VARCHAR(10))");
    exec("INSERT INTO victims VALUES (1, 'a'), (2, 'b')");
  }
  void open_user_transaction() {
    set_edit_mode(true);
    ASSERT_EQ(answer_text("sql_run", {{"sql", is(Engine::MySql) ? "START TRANSACTION" : "BEGIN"}}), "");
    ASSERT_EQ(answer_text("sql_run", {{"sql", "INSERT INTO victims VALUES (3, 'user')"}}), "");
  }
  // The ids a client of its own sees, as "1,2,3".
  std::string committed_ids() {
    std::string joined;
    const Json state = read_back({"SELECT id FROM victims ORDER BY id"});
    for (const Json& row : state.at(0)) {
      const Json& id = row["id"];
      joined += (joined.empty() ? "" : ",") + (id.is_string() ? id.get<std::string>() : id.dump());
    }
    return joined;
  }
  Json import_rows(const std::string& rows) {
    return {{"table", "victims"}, {"columns", R"(["id","name"])"}, {"rows", rows}};
  }
};

TEST_P(UserTransaction, ARowImportRunsInASavepointOfIt) {
  make_victims();
  struct Case {
    std::string rows;
    std::string import_error;  // a part of it; empty for a success
    const char* user_ends;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"([[4,"imp"],[5,"imp"]])", "", "ROLLBACK", "1,2"},
      {R"([[4,"imp"],[5,"imp"]])", "", "COMMIT", "1,2,3,4,5"},
      {R"([[6,"imp"],[1,"dup"]])", "Row 2: ", "COMMIT", "1,2,3,4,5"},
      {R"([[6,"imp"],[2,"dup"]])", "Row 2: ", "ROLLBACK", "1,2,4,5"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.rows + " then " + item.user_ends);
    exec("DELETE FROM victims WHERE id = 3");
    const std::string without_user_row = committed_ids();
    open_user_transaction();
    if (HasFatalFailure()) return;
    std::string answer = answer_text("table_import", import_rows(item.rows));
    if (item.import_error.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_NE(answer.find(item.import_error), std::string::npos) << answer;
    }
    // Nothing is committed yet: the user's transaction is still open.
    EXPECT_EQ(committed_ids(), without_user_row);
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT COUNT(*) AS n FROM victims WHERE id = 3"}}), "");
    EXPECT_EQ(answer_text("sql_run", {{"sql", item.user_ends}}), "");
    EXPECT_EQ(committed_ids(), item.expected);
  }
}

TEST_P(UserTransaction, RollbackEndsItWithEditModeOff) {
  make_victims();
  struct Case {
    std::vector<std::string> before_error;  // run in Edit-Mode after the user's row
    std::vector<std::string> rollbacks;     // run with Edit-Mode off
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, {"ROLLBACK"}, "1,2"},
      {{}, {is(Engine::MySql) ? "rollback work;" : "rollback transaction;"}, "1,2"},
      {{"SAVEPOINT s", "INSERT INTO victims VALUES (4, 'later')"}, {"ROLLBACK TO SAVEPOINT s", "COMMIT"},
       "1,2,3"},
  };
  const std::string not_allowed =
      "Statement type \"{}\" is not allowed. Use SELECT, SHOW, DESCRIBE, EXPLAIN, or PRAGMA \u2014 or turn on "
      "Edit-Mode.";
  auto refusal = [&](const std::string& word) {
    std::string text = not_allowed;
    return text.replace(text.find("{}"), 2, word);
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.rollbacks.front());
    exec("DELETE FROM victims WHERE id > 2");
    open_user_transaction();
    if (HasFatalFailure()) return;
    for (const std::string& sql : item.before_error) ASSERT_EQ(answer_text("sql_run", {{"sql", sql}}), "") << sql;
    // An error aborts the transaction on PostgreSQL.
    EXPECT_NE(answer_text("sql_run", {{"sql", "SELECT * FROM no_such_table"}}), "");
    set_edit_mode(false);
    if (is(Engine::Postgres)) {
      EXPECT_NE(answer_text("sql_run", {{"sql", "SELECT 1 AS alive"}}).find("current transaction is aborted"),
                std::string::npos);
    }
    EXPECT_EQ(answer_text("sql_run", {{"sql", "ROLLBACK AND CHAIN"}}), refusal("ROLLBACK"));
    EXPECT_EQ(answer_text("sql_run", {{"sql", "COMMIT"}}), refusal("COMMIT"));
    for (const std::string& sql : item.rollbacks) {
      if (sql == "COMMIT") set_edit_mode(true);
      EXPECT_EQ(answer_text("sql_run", {{"sql", sql}}), "") << sql;
    }
    set_edit_mode(false);
    EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT 1 AS alive"}}), "");
    EXPECT_EQ(committed_ids(), item.expected);
  }
  EXPECT_EQ(answer_text("sql_run", {{"sql", "ROLLBACK PREPARED 'x'"}}), refusal("ROLLBACK"));
}

// In Edit-Mode a write after a WITH clause is a write: it changes every row
// it matches (no LIMIT is appended) and answers its affected-row count.
// MariaDB has no WITH before a write, so the engines here are the other two.
class WithClauseWrites : public ReadOnlyCorpus {};

TEST_P(WithClauseWrites, ChangeEveryMatchingRowInEditMode) {
  exec("CREATE TABLE big (n INTEGER)");
  exec("INSERT INTO big SELECT * FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
       "2500) SELECT n FROM c) AS numbers");
  set_edit_mode(true);
  struct WriteCase {
    std::string sql;
    std::int64_t affected;
    std::string check;  // a count that must then be `expected`
    std::int64_t expected;
  };
  const std::vector<WriteCase> cases = {
      {"WITH x AS (SELECT 1) UPDATE big SET n = -n", 2500, "SELECT COUNT(*) AS c FROM big WHERE n < 0", 2500},
      {"WITH x AS (SELECT -1000 AS edge) DELETE FROM big WHERE n < (SELECT edge FROM x)", 1500,
       "SELECT COUNT(*) AS c FROM big", 1000},
      {"WITH x AS (SELECT n FROM big) INSERT INTO big SELECT -n FROM x", 1000, "SELECT COUNT(*) AS c FROM big", 2000},
  };
  for (const WriteCase& test : cases) {
    Json result = data_of("sql_run", {{"sql", test.sql}});
    EXPECT_EQ(result["write"], true) << test.sql;
    EXPECT_EQ(result["affected_rows"], test.affected) << test.sql;
    EXPECT_EQ(result["sql"], test.sql) << test.sql;
    Json count = scalar(test.check);
    EXPECT_EQ(count.is_string() ? std::stoll(count.get<std::string>()) : count.get<std::int64_t>(), test.expected)
        << test.sql;
  }
  set_edit_mode(false);
  EXPECT_EQ(answer_text("sql_run", {{"sql", cases[0].sql}}),
            "Forbidden keyword \"UPDATE\" \u2014 this explorer is read-only. Turn on Edit-Mode to change data.");
}

std::string engine_label(const ::testing::TestParamInfo<Engine>& info) { return engine_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Engines, ReadOnlyCorpus, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, MysqlOpenTransaction, ::testing::Values(Engine::MySql), engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, MysqlSessionReading, ::testing::Values(Engine::MySql), engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, MysqlRoutineBodies, ::testing::Values(Engine::MySql), engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, MysqlObjectsChangedBetweenPages, ::testing::Values(Engine::MySql), engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, UserTransaction,
                         ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres), engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, WithClauseWrites, ::testing::Values(Engine::Sqlite, Engine::Postgres), engine_label);

}  // namespace
}  // namespace qb
