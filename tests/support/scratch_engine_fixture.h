// An action test that runs once per engine: the state of ActionsTest
// connected, through the transport's own connect command, to a scratch
// database of the test's engine (SQLite, the run's MariaDB or its
// PostgreSQL), with Edit-Mode as the suite wants it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/connection.h"
#include "support/actions_fixture.h"
#include "support/scratch_database.h"

namespace qb::testing {

class ScratchEngineTest : public ActionsTest, public ::testing::WithParamInterface<Engine> {
 protected:
  explicit ScratchEngineTest(bool edit_mode) : edit_mode_(edit_mode) {}

  void SetUp() override;
  void TearDown() override;

  Engine engine() const { return GetParam(); }
  bool is(Engine other) const { return engine() == other; }

  std::unique_ptr<test::ScratchDatabase> scratch_;

 private:
  bool edit_mode_;
};

// The test name suffix of an engine parameter: sqlite, mysql or postgres.
std::string engine_test_name(const ::testing::TestParamInfo<Engine>& info);

}  // namespace qb::testing
