/*
 * Creates a uniquely named database through a short administrative connection to the engine's test
 * server, and drops it the same way on destruction. For SQLite it only picks a path inside the
 * given folder, and nothing is created or dropped here.
 */
#include "support/scratch_database.h"

#include <memory>

namespace qb::test {
namespace {

// A statement on the server's own database, outside the scratch database.
Status run_on_server(Engine engine, const ConnectionConfig& server, const std::string& sql) {
  auto admin = open_connection(engine, server);
  if (!admin) return admin.take_error();
  auto done = execute_sql(**admin, sql);
  if (!done) return done.take_error();
  return {};
}

}  // namespace

TestServer test_server_for(Engine engine) {
  switch (engine) {
    case Engine::MySql: return mysql_test_server();
    case Engine::Postgres: return pg_test_server();
    case Engine::Sqlite:
    case Engine::Elasticsearch: break;
  }
  // The remaining engines get a config that names only the engine, so a check for a missing server
  // passes.
  TestServer present;
  present.config = ConnectionConfig{};
  present.config->engine = engine_name(engine);
  return present;
}

ScratchDatabase::ScratchDatabase(Engine engine, const std::string& folder)
    : engine_(engine), server_(test_server_for(engine)) {
  if (!server_.config) return;
  config_ = *server_.config;
  if (engine == Engine::Sqlite) {
    config_.path = folder + "/scratch.db";
    return;
  }
  config_.database = unique_database_name();
  std::string create = "CREATE DATABASE " + config_.database;
  if (engine == Engine::MySql) create += " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci";
  Status made = run_on_server(engine, *server_.config, create);
  if (!made) {
    error_ = "Could not create the scratch database: " + made.error();
    return;
  }
  // Set only once CREATE has succeeded; a missing server, a failed creation or a SQLite file
  // leaves it false, and the destructor then sends no DROP.
  created_ = true;
}

ScratchDatabase::~ScratchDatabase() {
  if (!created_) return;
  std::string drop = "DROP DATABASE IF EXISTS " + config_.database;
  // A connection the test left open must not keep the database alive.
  if (engine_ == Engine::Postgres) drop += " WITH (FORCE)";
  (void)run_on_server(engine_, *server_.config, drop);
}

}  // namespace qb::test
