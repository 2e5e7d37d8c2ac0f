// Times query_rows on a 1,000,000-row SQLite table against the sqlite3 shell
// running the same query on the same file, in one run, and prints the ratio.
// The shell writes its rows to /dev/null; query_rows builds the row objects
// that the host sends to the page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "connection.h"

namespace {

constexpr const char* kQuery = "SELECT id, name, amount, note FROM items";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool build_table(qb::DbConnection& connection) {
  auto done = qb::execute_sql(connection,
                              "DROP TABLE IF EXISTS items;"
                              "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                              "INSERT INTO items SELECT i, 'item ' || i, i * 0.25, "
                              "CASE WHEN i % 10 = 0 THEN NULL ELSE printf('note %08d', i) END FROM n;");
  if (!done) std::fprintf(stderr, "building the table failed: %s\n", done.error().c_str());
  return done.ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "qb_query_rows_bench.db").string();
  qb::ConnectionConfig config;
  config.path = path;
  auto opened = qb::open_connection(qb::Engine::Sqlite, config);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  qb::DbConnection& connection = **opened;
  auto count = qb::query_rows(connection, "SELECT COUNT(*) AS n FROM items");
  if (!count || count->rows[0]["n"] != 1000000) {
    if (!build_table(connection)) return 1;
  }

  auto ours_start = std::chrono::steady_clock::now();
  auto rows = qb::query_rows(connection, kQuery);
  double ours = seconds_since(ours_start);
  if (!rows) {
    std::fprintf(stderr, "query_rows failed: %s\n", rows.error().c_str());
    return 1;
  }

  std::string command = "sqlite3 -batch '" + path + "' '" + kQuery + "' > /dev/null";
  auto shell_start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double shell = seconds_since(shell_start);
  if (status != 0) {
    std::fprintf(stderr, "the sqlite3 shell failed (status %d)\n", status);
    return 1;
  }

  std::printf("rows: %zu\n", rows->rows.size());
  std::printf("query_rows:   %.3f s\n", ours);
  std::printf("sqlite3 shell: %.3f s\n", shell);
  std::printf("ratio (query_rows / sqlite3): %.2f\n", ours / shell);
  return 0;
}
