// Read-only on PostgreSQL against its administration functions, connected as
// the superuser, who may call every one of them: with Edit-Mode off each
// function whose effect outlives the rolled-back transaction is refused
// when the query calls it, when a view or a function calls it, and when a
// view's immutable function would run it while the plan is made; after
// all of it the server holds no new replication slot or origin, no backup,
// and no statistics were reset. The check that follows functions and views
// refuses a statement past its limits instead of letting it run, and names
// inside string literals do not count towards them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "dialects/postgres_dialect.h"
#include "sql/validate.h"
#include "support/actions_fixture.h"
#include "support/scratch_database.h"

namespace qb {
namespace {

class PgAdministration : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    scratch_ = std::make_unique<test::ScratchDatabase>(Engine::Postgres, dir_);
    QB_REQUIRE_SCRATCH(*scratch_);
    const char* socket = std::getenv("QB_PG_ADMIN_SOCKET");
    ASSERT_NE(socket, nullptr) << "QB_PG_ADMIN_SOCKET is not set (scripts/db_servers.sh sets it)";
    admin_ = scratch_->config();
    admin_.host = socket;
    admin_.user = "postgres";
    admin_.password.clear();
    auto connected = connection_connect(*state_, admin_, false);
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto direct = open_connection(Engine::Postgres, admin_);
    ASSERT_TRUE(direct.ok()) << direct.error();
    direct_ = std::move(*direct);
    // The database's name is unique to the test, and so are the slots and
    // origins named after it.
    tag_ = scratch_->config().database;
  }

  void TearDown() override {
    if (direct_) {
      (void)query_rows(*direct_, "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE "
                                 "slot_name LIKE '" + tag_ + "%'");
    }
    if (state_) state_->connection.reset();
    direct_.reset();
    scratch_.reset();
    ActionsTest::TearDown();
  }

  // The action's failure text; empty when it answered.
  std::string answer_text(const std::string& action, Json params) {
    auto reply = call(action, std::move(params));
    if (!reply.ok()) return reply.error();
    if ((*reply)["success"] == true) return "";
    return (*reply)["data"]["message"].get<std::string>();
  }

  // What must stay as it is, read by a client of its own.
  Json server_state() {
    Json state = Json::array();
    for (const std::string& sql :
         {"SELECT slot_name FROM pg_replication_slots WHERE slot_name LIKE '" + tag_ + "%'",
          "SELECT roname FROM pg_replication_origin WHERE roname LIKE '" + tag_ + "%'",
          std::string("SELECT stats_reset::text AS at FROM pg_stat_database WHERE datname = current_database()"),
          std::string("SELECT stats_reset::text AS at FROM pg_stat_bgwriter"),
          std::string("SELECT stats_reset::text AS at FROM pg_stat_archiver"),
          std::string("SELECT stats_reset::text AS at FROM pg_stat_wal"),
          std::string("SELECT name, stats_reset::text AS at FROM pg_stat_slru ORDER BY name"),
          std::string("SELECT COUNT(*) AS n FROM pg_collation WHERE collnamespace = 'public'::regnamespace"),
          std::string("SELECT COUNT(*) AS n FROM pg_locks WHERE locktype = 'advisory' AND database = "
                      "(SELECT oid FROM pg_database WHERE datname = current_database())")}) {
      auto rows = query_rows(*direct_, sql);
      EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error());
      if (rows.ok()) state.push_back(Json(rows->rows));
    }
    return state;
  }

  ConnectionConfig admin_;
  std::unique_ptr<test::ScratchDatabase> scratch_;
  std::unique_ptr<DbConnection> direct_;
  std::string tag_;
};

TEST_F(PgAdministration, FunctionsThatOutliveTheTransactionAreRefusedEverywhere) {
  exec("CREATE TABLE counted (n int)");
  // Rows added after the index are summarised only when asked; no autovacuum
  // does it meanwhile.
  exec("CREATE TABLE ranged (n int) WITH (autovacuum_enabled = off)");
  exec("CREATE INDEX ranged_brin ON ranged USING brin (n)");
  exec("INSERT INTO ranged SELECT generate_series(1, 100000)");
  exec("CREATE TABLE words (w tsvector)");
  exec("CREATE INDEX words_gin ON words USING gin (w) WITH (fastupdate = on)");
  const std::string slot = "'" + tag_ + "'";
  const std::vector<std::string> calls = {
      "pg_create_physical_replication_slot(" + slot + ")",
      "pg_create_logical_replication_slot(" + slot + ", 'test_decoding')",
      "pg_copy_physical_replication_slot(" + slot + ", '" + tag_ + "_copy')",
      "pg_copy_logical_replication_slot(" + slot + ", '" + tag_ + "_copy')",
      "pg_drop_replication_slot(" + slot + ")",
      "pg_replication_slot_advance(" + slot + ", pg_current_wal_lsn())",
      "pg_logical_slot_get_changes(" + slot + ", NULL, NULL)",
      "pg_logical_slot_get_binary_changes(" + slot + ", NULL, NULL)",
      "pg_replication_origin_create(" + slot + ")",
      "pg_replication_origin_drop(" + slot + ")",
      "pg_replication_origin_advance(" + slot + ", '0/1')",
      "pg_replication_origin_session_setup(" + slot + ")",
      "pg_replication_origin_session_reset()",
      "pg_stat_reset()",
      "pg_stat_reset_shared('bgwriter')",
      "pg_stat_reset_shared('archiver')",
      "pg_stat_reset_shared('wal')",
      "pg_stat_reset_slru(NULL)",
      "pg_stat_reset_single_table_counters('counted'::regclass)",
      "pg_stat_reset_replication_slot(NULL)",
      "pg_backup_start(" + slot + ", true)",
      "pg_backup_stop(false)",
      "pg_switch_wal()",
      "pg_create_restore_point(" + slot + ")",
      "pg_logical_emit_message(false, " + slot + ", 'message')",
      "pg_promote(false)",
      "pg_wal_replay_pause()",
      "pg_wal_replay_resume()",
      "pg_reload_conf()",
      "pg_rotate_logfile()",
      "pg_log_backend_memory_contexts(pg_backend_pid())",
      "pg_import_system_collations('public')",
      "pg_cancel_backend(0)",
      "pg_terminate_backend(0)",
      "brin_summarize_new_values('ranged_brin'::regclass)",
      "brin_summarize_range('ranged_brin'::regclass, 0)",
      "brin_desummarize_range('ranged_brin'::regclass, 0)",
      "gin_clean_pending_list('words_gin'::regclass)",
      "pg_read_file('postgresql.conf')",
      "pg_read_binary_file('postgresql.conf')",
      "pg_stat_file('postgresql.conf')",
      "pg_ls_dir('.')",
      "pg_ls_logdir()",
      "pg_ls_waldir()",
      "pg_ls_logicalmapdir()",
      "pg_ls_logicalsnapdir()",
      "pg_ls_replslotdir(" + slot + ")",
      "pg_ls_archive_statusdir()",
      "pg_ls_tmpdir()",
      "pg_sleep(0)",
      "pg_sleep_for('0 s')",
      "pg_sleep_until(now())",
  };
  // Each call through a view, a function, another function that calls that
  // one, and a view over an immutable function, which planning the query
  // runs before any plan can be read.
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const std::string n = std::to_string(index);
    // A view's columns take no void value, which many of these answer.
    exec("CREATE VIEW v_" + n + " AS SELECT count(*) AS r FROM (SELECT " + calls[index] + ") AS s");
    exec("CREATE FUNCTION f_" + n + "() RETURNS int LANGUAGE plpgsql AS $$ BEGIN PERFORM " + calls[index] +
         "; RETURN 1; END $$");
    exec("CREATE FUNCTION g_" + n + "() RETURNS int LANGUAGE sql AS $$ SELECT f_" + n + "() + 1 $$");
    exec("CREATE FUNCTION i_" + n + "(int) RETURNS int IMMUTABLE LANGUAGE plpgsql AS $$ BEGIN PERFORM " +
         calls[index] + "; RETURN $1; END $$");
    exec("CREATE VIEW vi_" + n + " AS SELECT i_" + n + "(1) AS r");
  }
  set_edit_mode(false);
  const Json before = server_state();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const std::string n = std::to_string(index);
    for (const std::string& sql : {"SELECT " + calls[index], "SELECT * FROM v_" + n, "SELECT f_" + n + "()",
                                   "SELECT G_" + n + "() AS g", "SELECT * FROM vi_" + n,
                                   "SELECT r FROM counted, vi_" + n}) {
      for (const char* action : {"sql_run", "sql_export"}) {
        EXPECT_EQ(answer_text(action, {{"sql", sql}}), kDangerousCallRefusal) << action << ": " << sql;
      }
    }
    for (const std::string& view : {"v_" + n, "vi_" + n}) {
      EXPECT_EQ(answer_text("table_browse", {{"table", view}}), kDangerousCallRefusal) << view;
      EXPECT_EQ(answer_text("table_export", {{"table", view}}), kDangerousCallRefusal) << view;
    }
    EXPECT_EQ(server_state(), before) << calls[index];
  }
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT 1 AS alive"}}), "");

  // The host's own session took no backup and left no range summarised;
  // with Edit-Mode on these functions run.
  set_edit_mode(true);
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT brin_summarize_new_values('ranged_brin') AS n"}}), "");
  EXPECT_EQ(scalar("SELECT brin_summarize_new_values('ranged_brin') AS n"), 0) << "the first run summarised them";
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT pg_backup_start('probe', true)::text AS lsn"}}), "")
      << "a backup was left open in the session";
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT lsn::text FROM pg_backup_stop(false)"}}), "");
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT pg_create_physical_replication_slot(" + slot + ")"}}), "");
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT pg_drop_replication_slot(" + slot + ")"}}), "");
  // A sleep is refused in Edit-Mode too, as SLEEP is.
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT pg_sleep(0)"}}), kDangerousCallRefusal);
}

// The check reads the functions a statement names; a statement that names
// more than it follows, or reaches through more levels, is refused rather
// than let through unread.
TEST_F(PgAdministration, ChecksThatReachTheirLimitsRefuseTheStatement) {
  exec("CREATE FUNCTION hold_lock() RETURNS int LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_advisory_lock(7); "
       "RETURN 1; END $$");
  exec("CREATE FUNCTION make_slot() RETURNS int LANGUAGE plpgsql AS $$ BEGIN PERFORM "
       "pg_create_physical_replication_slot('" + tag_ + "'); RETURN 1; END $$");
  // 201 names before a parenthesis inside literals, and as many table
  // aliases with column lists in the code, which are names before a
  // parenthesis too.
  std::string in_literal = "'";
  std::string aliases;
  for (int index = 0; index <= 200; ++index) {
    const std::string name = "a" + std::to_string(1000 + index);
    in_literal += name + "( ";
    aliases += ", (VALUES (1)) AS " + name + "(c)";
  }
  in_literal += "' AS text";
  // A function whose body names more than the check follows, with a lock
  // after them all.
  std::string body;
  for (std::size_t index = 0; index <= kPgMaxNamesFollowed; ++index) {
    body += "PERFORM 1 FROM (VALUES (1)) AS b" + std::to_string(100000 + index) + "(c); ";
  }
  exec("CREATE FUNCTION wide_lock() RETURNS int LANGUAGE plpgsql AS $$ BEGIN " + body +
       "PERFORM hold_lock(); RETURN 1; END $$");
  // A chain of functions deeper than the check follows, a lock at its end.
  exec("CREATE FUNCTION deep_0() RETURNS int LANGUAGE sql AS $$ SELECT hold_lock() $$");
  for (std::size_t level = 1; level <= kPgMaxDepthFollowed; ++level) {
    exec("CREATE FUNCTION deep_" + std::to_string(level) + "() RETURNS int LANGUAGE sql AS $$ SELECT deep_" +
         std::to_string(level - 1) + "() $$");
  }
  const std::string deepest = "deep_" + std::to_string(kPgMaxDepthFollowed) + "()";
  set_edit_mode(false);
  const Json before = server_state();
  struct Case {
    std::string sql;
    std::string refusal;  // empty: answered
  };
  const std::vector<Case> cases = {
      {"SELECT " + in_literal + ", hold_lock()", kDangerousCallRefusal},
      {"SELECT " + in_literal + ", make_slot()", kDangerousCallRefusal},
      {"SELECT " + in_literal + ", $$ b1( b2( $$ AS dollars, E'c1( \\' c2(' AS escaped", ""},
      {"SELECT hold_lock() FROM (VALUES (1)) AS t(c)" + aliases, kDangerousCallRefusal},
      {"SELECT wide_lock()", kPgCheckLimitRefusal},
      {"SELECT " + deepest, kPgCheckLimitRefusal},
  };
  for (const Case& item : cases) {
    for (const char* action : {"sql_run", "sql_export"}) {
      EXPECT_EQ(answer_text(action, {{"sql", item.sql}}), item.refusal) << action << ": " << item.sql.substr(0, 80);
    }
    EXPECT_EQ(server_state(), before) << item.sql.substr(0, 80);
  }
  // A quoted name with quotes in it, whose body parts a call from its
  // parenthesis by white space.
  exec("CREATE FUNCTION \"take \"\"quoted\"\"\"() RETURNS int LANGUAGE plpgsql AS $$ BEGIN RETURN hold_lock\n\t(); "
       "END $$");
  EXPECT_EQ(answer_text("sql_run", {{"sql", "SELECT \"take \"\"quoted\"\"\"()"}}), kDangerousCallRefusal);
  EXPECT_EQ(server_state(), before);
}

}  // namespace
}  // namespace qb
