// Shared pieces of the server benchmarks: the coordinates that
// scripts/db_servers.sh exports, an AppState connected through the same
// path as the window, dispatch_action calls, the server's own command-line
// client running a given SQL text, and a median of repeated timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "common/json.h"
#include "connection.h"
#include "handlers/dispatch.h"

namespace qb::bench {

inline constexpr const char* kBenchTable = "bench_items";
inline constexpr int kRepeats = 5;

struct BenchServer {
  Engine engine;
  const char* label;
  ConnectionConfig config;
};

inline std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The servers of this run; one that is missing is reported and left out.
inline std::vector<BenchServer> bench_servers() {
  std::vector<BenchServer> servers;
  const struct {
    Engine engine;
    const char* label;
    const char* prefix;
  } known[] = {{Engine::MySql, "MariaDB", "QB_MYSQL_"}, {Engine::Postgres, "PostgreSQL", "QB_PG_"}};
  for (const auto& server : known) {
    std::string prefix = server.prefix;
    auto host = env((prefix + "HOST").c_str());
    auto port = env((prefix + "PORT").c_str());
    if (!host || !port) {
      std::fprintf(stderr, "%s: no server (run through scripts/bench-engines.sh)\n", server.label);
      continue;
    }
    ConnectionConfig config;
    config.engine = engine_name(server.engine);
    config.host = *host;
    config.port = static_cast<std::uint16_t>(std::atoi(port->c_str()));
    config.user = env((prefix + "USER").c_str()).value_or("");
    config.password = env((prefix + "PASSWORD").c_str()).value_or("");
    config.database = env((prefix + "DATABASE").c_str()).value_or("");
    servers.push_back({server.engine, server.label, config});
  }
  return servers;
}

inline std::unique_ptr<AppState> connected_state(const BenchServer& server) {
  auto state = std::make_unique<AppState>();
  auto connection = open_connection(server.engine, server.config);
  if (!connection) {
    std::fprintf(stderr, "%s: %s\n", server.label, connection.error().c_str());
    return nullptr;
  }
  state->connection = std::move(*connection);
  return state;
}

// The data of a success envelope, or null after printing the failure.
inline Json dispatch_data(AppState& state, Json params) {
  params["action"] = "quillbox_ajax";
  auto reply = dispatch_action(state, params);
  if (!reply) {
    std::fprintf(stderr, "rejected: %s\n", reply.error().c_str());
    return nullptr;
  }
  if ((*reply)["success"] != true) {
    std::fprintf(stderr, "failed: %s\n", reply->dump().c_str());
    return nullptr;
  }
  return (*reply)["data"];
}

inline std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

// The server's own client running the SQL text and printing its rows
// unaligned to /dev/null. The password travels in the client's environment
// variable, never on the command line.
inline std::string client_command(const BenchServer& server, const std::string& sql) {
  const ConnectionConfig& c = server.config;
  std::string port = std::to_string(c.port);
  if (server.engine == Engine::MySql) {
    setenv("MYSQL_PWD", c.password.c_str(), 1);
    return "mariadb --no-defaults -h " + shell_quoted(c.host) + " -P " + port + " -u " + shell_quoted(c.user) +
           " -D " + shell_quoted(c.database) + " -N -B -e " + shell_quoted(sql) + " > /dev/null";
  }
  setenv("PGPASSWORD", c.password.c_str(), 1);
  return "psql -X -q -At -v ON_ERROR_STOP=1 -h " + shell_quoted(c.host) + " -p " + port + " -U " +
         shell_quoted(c.user) + " -d " + shell_quoted(c.database) + " -c " + shell_quoted(sql) + " > /dev/null";
}

inline double seconds_of(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of kRepeats runs of each side, run in turns so that both see
// the same warm caches; a failed run ends the measurement.
struct SideBySide {
  double ours = -1;
  double client = -1;
};

inline SideBySide measure(const std::function<bool()>& ours, const std::string& command) {
  std::vector<double> our_times;
  std::vector<double> client_times;
  auto run_client = [&]() { return std::system(command.c_str()) == 0; };
  // One untimed turn of each warms the server's buffers.
  if (!ours() || !run_client()) return {};
  for (int turn = 0; turn < kRepeats; ++turn) {
    double mine = seconds_of(ours);
    double theirs = seconds_of(run_client);
    if (mine < 0 || theirs < 0) return {};
    our_times.push_back(mine);
    client_times.push_back(theirs);
  }
  auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  return {median(our_times), median(client_times)};
}

inline bool report(const char* server, const char* what, const char* client, const SideBySide& times, double goal) {
  if (times.ours < 0 || times.client < 0) {
    std::printf("%-10s %-24s failed\n", server, what);
    return false;
  }
  double ratio = times.ours / times.client;
  std::printf("%-10s %-24s ours %8.1f ms   %-7s %8.1f ms   ratio %.2f (goal <= %.1f)%s\n", server, what,
              times.ours * 1000, client, times.client * 1000, ratio, goal, ratio <= goal ? "" : "  MISSED");
  return true;
}

// True when the benchmark table holds `rows` rows on the connection.
inline bool table_ready(AppState& state, std::int64_t rows) {
  auto counted = query_rows(*state.connection, std::string("SELECT COUNT(*) AS n FROM ") + kBenchTable);
  if (!counted || counted->rows.empty()) return false;
  const Json& n = counted->rows[0]["n"];
  std::int64_t found = n.is_string() ? std::atoll(n.get<std::string>().c_str()) : n.get<std::int64_t>();
  return found == rows;
}

}  // namespace qb::bench
