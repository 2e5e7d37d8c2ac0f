// tables_list through the core's dispatch against the sqlite3 shell running
// the same per-table queries (the catalogue query and one COUNT(*) per
// table) on a file with 501 tables, one of them 1,000,000 rows long.
#include "bench_fixture.h"

int main(int argc, char** argv) {
  using namespace qb;
  using namespace qb::bench;
  std::string path = bench_db_path(argc, argv);
  auto state = connected_state(path);
  if (!state) return 1;
  const Json params = {{"sub_action", "tables_list"}};
  Json first = dispatch_or_exit(*state, params);

  const int repeats = 10;
  std::string one_list = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name;\n";
  for (const Json& table : first["data"]["tables"]) {
    one_list += "SELECT COUNT(*) FROM \"" + table["name"].get<std::string>() + "\";\n";
  }
  std::string script;
  for (int run = 0; run < repeats; ++run) script += one_list;

  auto start = Clock::now();
  for (int run = 0; run < repeats; ++run) dispatch_or_exit(*state, params);
  double ours = seconds_since(start);
  double shell = time_shell(path, script);
  if (shell < 0) return 1;
  std::printf("tables: %zu\n", first["data"]["tables"].size());
  print_ratio("tables_list", ours, shell, 1.2);
  return 0;
}
