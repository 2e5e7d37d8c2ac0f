// sql_export of 500,000 values through the core's dispatch (the envelope
// serialised as the page receives it) against the sqlite3 shell printing
// the same column of the same file.
#include "bench_fixture.h"

int main(int argc, char** argv) {
  using namespace qb;
  using namespace qb::bench;
  std::string path = bench_db_path(argc, argv);
  auto state = connected_state(path);
  if (!state) return 1;
  const Json params = {{"sub_action", "sql_export"}, {"sql", "SELECT email FROM big"}};
  Json first = dispatch_or_exit(*state, params);
  std::string sql = first["data"]["sql"];

  const int repeats = 3;
  std::size_t values = 0;
  double dispatch_only = 0;
  auto start = Clock::now();
  for (int run = 0; run < repeats; ++run) {
    auto dispatch_start = Clock::now();
    Json reply = dispatch_or_exit(*state, params);
    dispatch_only += seconds_since(dispatch_start);
    values = reply["data"]["values"].size();
    std::string text = dump_json(reply);
    if (text.empty()) return 1;
  }
  double ours = seconds_since(start);
  std::string script;
  for (int run = 0; run < repeats; ++run) script += sql + ";\n";
  double shell = time_shell(path, script);
  if (shell < 0) return 1;
  std::printf("values: %zu (%s)\n", values, sql.c_str());
  print_ratio("sql_export (dispatch + JSON text)", ours, shell, 1.5);
  print_ratio("sql_export (dispatch only)", dispatch_only, shell, 1.5);
  return 0;
}
