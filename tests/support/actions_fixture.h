// A throwaway home for the action and connection tests: a private settings
// folder, a SQLite file made by the test, an AppState connected to it and
// short helpers that call the transport the way the page does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"
#include "support/config_home.h"

namespace qb::testing {

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path inside the test's own folder.
  std::string temp_path(const std::string& name) const;
  // Connects the state to a SQLite file (created when missing).
  void connect_sqlite(const std::string& path);
  // Runs SQL on the active connection, failing the test on an error.
  void exec(const std::string& sql);
  // The table `cells` of values that are hard to carry exactly: integers
  // at and past 2^53, infinities, -0.0, control characters, text that is
  // not UTF-8, blobs empty and not, and NULLs.
  void create_hard_cells();
  // The first column of the first row of a query.
  Json scalar(const std::string& sql);
  void set_edit_mode(bool on);

  // dispatch_action with the params object; `sub_action` added.
  Result<Json> call(const std::string& sub_action, Json params = Json::object());
  // The data of a success envelope (the test fails otherwise).
  Json data_of(const std::string& sub_action, Json params = Json::object());
  // The message of a failure envelope (the test fails otherwise).
  std::string envelope_error(const std::string& sub_action, Json params = Json::object());
  // The text of a rejection (the test fails otherwise).
  std::string rejection(const std::string& sub_action, Json params = Json::object());

  std::string dir_;
  std::string db_path_;
  std::unique_ptr<AppState> state_;
};

}  // namespace qb::testing
