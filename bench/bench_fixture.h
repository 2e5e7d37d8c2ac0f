// Shared frame of the action benchmarks: one SQLite file with a table of
// 1,000,000 rows and 8 columns (an index on `created`) and 500 further small
// tables, an AppState connected to it, and the sqlite3 shell running a
// script on the same file. Each benchmark repeats its work in one shell
// process so that the shell's start-up does not count against it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_state.h"
#include "connection.h"
#include "connection_commands.h"
#include "handlers/dispatch.h"

namespace qb::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string bench_db_path(int argc, char** argv) {
  return argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "qb_actions_bench.db").string();
}

inline bool build_database(DbConnection& connection) {
  auto count = query_rows(connection, "SELECT COUNT(*) AS n FROM big");
  auto tables = query_rows(connection, "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table'");
  if (count && count->rows[0]["n"] == 1000000 && tables && tables->rows[0]["n"] == 501) return true;
  std::fprintf(stderr, "building the benchmark database ...\n");
  std::string sql =
      "DROP TABLE IF EXISTS big;"
      "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, email TEXT, city TEXT, amount REAL, qty INTEGER,"
      " created TEXT, note TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
      "INSERT INTO big SELECT i, 'name ' || i, 'user' || i || '@example.com',"
      " CASE i % 5 WHEN 0 THEN 'Bern' WHEN 1 THEN 'Basel' WHEN 2 THEN 'Genf' WHEN 3 THEN 'Zug' ELSE 'Chur' END,"
      " i * 0.25, i % 100, printf('2024-%02d-%02d %06d', 1 + i % 12, 1 + i % 28, i),"
      " CASE WHEN i % 10 = 0 THEN NULL ELSE printf('note %08d', i) END FROM n;"
      "CREATE INDEX big_created ON big (created);";
  for (int table = 0; table < 500; ++table) {
    char name[32];
    std::snprintf(name, sizeof name, "app_t%03d", table);
    sql += std::string("DROP TABLE IF EXISTS ") + name + "; CREATE TABLE " + name +
           " (id INTEGER PRIMARY KEY, label TEXT); INSERT INTO " + name + " (label) VALUES ('a'), ('b'), ('c');";
  }
  auto done = execute_sql(connection, "BEGIN;" + sql + "COMMIT;");
  if (!done) std::fprintf(stderr, "building the database failed: %s\n", done.error().c_str());
  return done.ok();
}

// An AppState connected to the benchmark file, or null.
inline std::unique_ptr<AppState> connected_state(const std::string& path) {
  auto state = std::make_unique<AppState>();
  ConnectionConfig config;
  config.engine = "sqlite";
  config.path = path;
  auto status = connection_connect(*state, config, false);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return nullptr;
  }
  if (!build_database(*state->connection)) return nullptr;
  return state;
}

// Runs the script in the sqlite3 shell on the file, output to /dev/null,
// and answers the seconds it took (negative on failure).
inline double time_shell(const std::string& path, const std::string& script) {
  std::string script_path = path + ".script.sql";
  std::ofstream(script_path) << script;
  std::string command = "sqlite3 -batch '" + path + "' < '" + script_path + "' > /dev/null";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = seconds_since(start);
  std::filesystem::remove(script_path);
  if (status != 0) {
    std::fprintf(stderr, "the sqlite3 shell failed (status %d)\n", status);
    return -1;
  }
  return seconds;
}

// One dispatch of the transport; a failure ends the benchmark.
inline Json dispatch_or_exit(AppState& state, const Json& params) {
  auto reply = dispatch_action(state, params);
  if (!reply || (*reply)["success"] != true) {
    std::fprintf(stderr, "%s failed: %s\n", params.value("sub_action", "").c_str(),
                 reply ? reply->dump().c_str() : reply.error().c_str());
    std::exit(1);
  }
  return std::move(*reply);
}

inline void print_ratio(const char* name, double ours, double shell, double goal) {
  std::printf("%-34s ours %8.4f s  sqlite3 %8.4f s  ratio %.2f (goal <= %.1f)\n", name, ours, shell, ours / shell,
              goal);
}

}  // namespace qb::bench
