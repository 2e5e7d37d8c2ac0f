/*
 * Gives each engine's run of an action test its own scratch database and connects the action state
 * to it. The base SetUp comes first and its TearDown last, because dir_ and state_ belong to the
 * base.
 */
#include "support/scratch_engine_fixture.h"

#include "commands/connection_commands.h"

namespace qb::testing {

void ScratchEngineTest::SetUp() {
  ActionsTest::SetUp();
  scratch_ = std::make_unique<test::ScratchDatabase>(GetParam(), dir_);
  QB_REQUIRE_SCRATCH(*scratch_);
  auto connected = connection_connect(*state_, scratch_->config(), false);
  ASSERT_TRUE(connected.ok()) << connected.error();
  set_edit_mode(edit_mode_);
}

void ScratchEngineTest::TearDown() {
  // The connection closes before its database is dropped.
  if (state_) state_->connection.reset();
  scratch_.reset();
  ActionsTest::TearDown();
}

std::string engine_test_name(const ::testing::TestParamInfo<Engine>& info) {
  return std::string(engine_name(info.param));
}

}  // namespace qb::testing
