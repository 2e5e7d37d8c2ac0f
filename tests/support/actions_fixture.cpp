/*
 * Gives each action test a folder and an AppState of its own, and turns the dispatcher's replies
 * into plain values or test failures. A test calls connect_sqlite before it uses exec,
 * create_hard_cells or scalar. The reply helpers share call and differ in the outcome they accept:
 * data_of wants a success envelope, envelope_error a failure envelope, and rejection a reply
 * without an envelope.
 */
#include "support/actions_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "commands/connection_commands.h"
#include "db/connection.h"
#include "handlers/dispatch.h"
#include "settings/store.h"

namespace qb::testing {

void ActionsTest::SetUp() {
  char pattern[] = "/tmp/qb-actions.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  // Each test starts without a settings file of its own.
  testing_support::fresh_product_folder();
  state_ = std::make_unique<AppState>();
  state_->store = app_store_default();
  db_path_ = temp_path("fixture.db");
}

void ActionsTest::TearDown() {
  // The state goes first, so that nothing it owns is still using a file in the folder when the
  // folder is removed.
  state_.reset();
  std::filesystem::remove_all(dir_);
}

std::string ActionsTest::temp_path(const std::string& name) const { return dir_ + "/" + name; }

void ActionsTest::connect_sqlite(const std::string& path) {
  ConnectionConfig config;
  config.engine = "sqlite";
  config.path = path;
  auto status = connection_connect(*state_, config, false);
  // A failed ASSERT leaves only this helper, so the calling test runs on unless it checks for the
  // failure itself.
  ASSERT_TRUE(status.ok()) << status.error();
}

void ActionsTest::exec(const std::string& sql) {
  ASSERT_TRUE(state_->connection) << "not connected";
  auto done = execute_sql(*state_->connection, sql);
  ASSERT_TRUE(done.ok()) << done.error();
}

void ActionsTest::create_hard_cells() {
  // No insert names n, so it is NULL in all six rows. 9e999 is past the range of a double and
  // becomes infinity.
  exec("CREATE TABLE cells (id INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT, b BLOB, n)");
  exec("INSERT INTO cells (i, r, t, b) VALUES"
       " (9007199254740991, 1.5, 'plain', x'00ff'),"
       " (9007199254740992, 9e999, 'quote \" and back\\slash', x''),"
       " (-9007199254740992, -9e999, char(1, 10, 9, 127) || 'x', NULL),"
       " (9223372036854775807, 0.1, CAST(x'ff61c3' AS TEXT), x'41'),"
       " (-9223372036854775808, -0.0, 'über ✓ 😀', NULL),"
       " (0, 1e-300, '', NULL)");
}

Json ActionsTest::scalar(const std::string& sql) {
  auto rows = query_rows(*state_->connection, sql);
  if (!rows.ok() || rows->rows.empty() || rows->columns.empty()) {
    // ASSERT macros need a void function, so the helpers that return a value record the failure
    // and hand back an empty result.
    ADD_FAILURE() << (rows.ok() ? "no row" : rows.error());
    return nullptr;
  }
  return rows->rows.front()[rows->columns.front()];
}

void ActionsTest::set_edit_mode(bool on) { state_->store.edit_mode = on; }

Result<Json> ActionsTest::call(const std::string& sub_action, Json params) {
  // These three keys overwrite what the test passed, so a wrong nonce cannot be tried through this
  // helper.
  params["action"] = "quillbox_ajax";
  params["nonce"] = "quillbox";
  params["sub_action"] = sub_action;
  return dispatch_action(*state_, params);
}

Json ActionsTest::data_of(const std::string& sub_action, Json params) {
  auto reply = call(sub_action, std::move(params));
  if (!reply.ok()) {
    ADD_FAILURE() << sub_action << " rejected: " << reply.error();
    return nullptr;
  }
  // A reply without a success member fails here and in envelope_error, as null equals neither true
  // nor false.
  if ((*reply)["success"] != true) {
    ADD_FAILURE() << sub_action << " failed: " << reply->dump();
    return nullptr;
  }
  return (*reply)["data"];
}

std::string ActionsTest::envelope_error(const std::string& sub_action, Json params) {
  auto reply = call(sub_action, std::move(params));
  if (!reply.ok()) {
    ADD_FAILURE() << sub_action << " rejected instead of a failure envelope: " << reply.error();
    return {};
  }
  if ((*reply)["success"] != false) {
    ADD_FAILURE() << sub_action << " succeeded: " << reply->dump();
    return {};
  }
  return (*reply)["data"]["message"].get<std::string>();
}

std::string ActionsTest::rejection(const std::string& sub_action, Json params) {
  auto reply = call(sub_action, std::move(params));
  if (reply.ok()) {
    ADD_FAILURE() << sub_action << " answered instead of a rejection: " << reply->dump();
    return {};
  }
  return reply.error();
}

}  // namespace qb::testing
