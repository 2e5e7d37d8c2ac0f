// A throwaway database on one engine for the length of a test: a new
// database on the run's MariaDB or PostgreSQL server, or a new SQLite file,
// so that tests of every engine can share one body and run in parallel.
#pragma once

#include <optional>
#include <string>

#include "db/connection.h"
#include "support/db_servers.h"

namespace qb::test {

class ScratchDatabase {
 public:
  // Makes the database. `folder` holds the SQLite file. When the server is
  // missing, `server().config` is empty and `server().missing_reason` says
  // why; when the database cannot be made, `error()` says why.
  ScratchDatabase(Engine engine, const std::string& folder);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const TestServer& server() const { return server_; }
  const std::string& error() const { return error_; }
  // The coordinates of the new database, for connection_connect or open_connection.
  const ConnectionConfig& config() const { return config_; }

 private:
  Engine engine_;
  TestServer server_;
  std::string error_;
  ConnectionConfig config_;
  bool created_ = false;
};

// The server of an engine; SQLite always counts as present.
TestServer test_server_for(Engine engine);

}  // namespace qb::test

// QB_REQUIRE_SERVER for a scratch database, failing the test when the
// database cannot be made on a server that is there.
#define QB_REQUIRE_SCRATCH(scratch)                       \
  do {                                                    \
    QB_REQUIRE_SERVER((scratch).server());                \
    ASSERT_TRUE((scratch).error().empty()) << (scratch).error(); \
  } while (0)
