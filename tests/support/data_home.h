// A private XDG_DATA_HOME for the whole test executable, where the dump
// imports write their databases. GLib reads the folder once, on first use,
// so it is set before any test runs.
#pragma once

#include "support/config_home.h"

namespace qb::testing_support {

inline ::testing::Environment* const kPrivateDataHome =
    ::testing::AddGlobalTestEnvironment(new PrivateXdgHome("XDG_DATA_HOME", "qb-data"));

}  // namespace qb::testing_support
