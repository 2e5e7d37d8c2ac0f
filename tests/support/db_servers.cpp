/*
 * Turns the environment variables of a test run into connection settings. Both servers go through
 * server_from_env, which returns either a filled config or the reason there is none, so a caller
 * checks config before using it.
 */
#include "support/db_servers.h"

#include <charconv>
#include <cstdlib>

#include "common/text.h"

namespace qb::test {
namespace {

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

TestServer server_from_env(const std::string& prefix, const std::string& engine, const std::string& label) {
  TestServer server;
  // A reason given by the environment wins over a host and port that may be set as well.
  if (auto reason = env(prefix + "UNAVAILABLE")) {
    server.missing_reason = *reason;
    return server;
  }
  auto host = env(prefix + "HOST");
  auto port = env(prefix + "PORT");
  if (!host || !port) {
    server.missing_reason = label + " test server is not running (start the tests through scripts/db_servers.sh).";
    return server;
  }
  ConnectionConfig config;
  config.id = "test-" + engine;
  config.name = label + " test server";
  config.engine = engine;
  config.host = *host;
  // Stays 0 when the text does not start with a number that fits 16 bits; 70000, for one, does
  // not.
  std::uint16_t number = 0;
  std::from_chars(port->data(), port->data() + port->size(), number);
  config.port = number;
  config.user = env(prefix + "USER").value_or("");
  config.password = env(prefix + "PASSWORD").value_or("");
  config.database = env(prefix + "DATABASE").value_or("");
  server.config = config;
  return server;
}

}  // namespace

TestServer mysql_test_server() { return server_from_env("QB_MYSQL_", "mysql", "MariaDB"); }
TestServer pg_test_server() { return server_from_env("QB_PG_", "postgres", "PostgreSQL"); }

bool running_in_ci() { return env("CI").value_or("") == "true"; }

std::string unique_database_name() {
  std::string id = uuid_v4();
  std::string hex;
  for (char ch : id) {
    if (ch != '-') hex += ch;
  }
  // An id that starts with 3f2a9c1e-77b0 gives qbt_3f2a9c1e77b0.
  return "qbt_" + hex.substr(0, 12);
}

}  // namespace qb::test
