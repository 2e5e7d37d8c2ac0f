// The database servers of a test run: scripts/db_servers.sh starts a
// throwaway MariaDB and PostgreSQL and exports their coordinates. A test that
// needs a server that is not there skips, except in CI, where it fails.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/connection.h"

namespace qb::test {

struct TestServer {
  std::optional<ConnectionConfig> config;  // empty when the server is missing
  std::string missing_reason;
};

// Reads QB_MYSQL_* (engine "mysql") or QB_PG_* (engine "postgres").
TestServer mysql_test_server();
TestServer pg_test_server();

// True when the run is a CI run (CI=true), where a missing server is a failure.
bool running_in_ci();

// A database name no other test of this run uses ("qbt_" and 12 hex digits).
std::string unique_database_name();

}  // namespace qb::test

// Ends the current test (or SetUp) when the server is missing: a skip on a
// developer machine, a loud failure in CI.
#define QB_REQUIRE_SERVER(server)                                   \
  do {                                                              \
    if (!(server).config) {                                         \
      if (::qb::test::running_in_ci()) {                            \
        FAIL() << (server).missing_reason;                          \
      } else {                                                      \
        GTEST_SKIP() << (server).missing_reason;                    \
      }                                                             \
    }                                                               \
  } while (0)
