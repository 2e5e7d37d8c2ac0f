// A test that starts from the default settings: an AppState holding the
// default store, and no config.json in the private config home, so that a
// test sees exactly what the code under test wrote there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/store.h"
#include "state/app_state.h"
#include "support/config_home.h"

namespace qb::testing_support {

class FreshStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = config_path();
    ASSERT_TRUE(path.ok()) << path.error();
    config_file = *path;
    std::filesystem::remove_all(config_file);
    state.store = app_store_default();
  }

  AppState state;
  std::filesystem::path config_file;
};

}  // namespace qb::testing_support
