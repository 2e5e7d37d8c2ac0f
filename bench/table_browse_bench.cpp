// table_browse through the core's dispatch against the sqlite3 shell running
// the same count and page SQL on the same file: page 1 and page 10,000 of 50
// rows sorted by an indexed column, with and without a search term.
#include "bench_fixture.h"

namespace {

using namespace qb;
using namespace qb::bench;

// The count the browse ran with the page query it reports: the page query
// without ORDER BY, LIMIT and OFFSET, counted.
std::string count_sql_of(const std::string& page_sql, bool searching) {
  if (!searching) return "SELECT COUNT(*) FROM \"big\"";
  std::string from = page_sql.substr(std::string("SELECT * FROM ").size());
  return "SELECT COUNT(*) AS cnt FROM " + from.substr(0, from.find(" ORDER BY "));
}

bool run_case(AppState& state, const std::string& path, std::int64_t page, const std::string& search, int repeats) {
  Json params = {{"sub_action", "table_browse"}, {"table", "big"},     {"page", std::to_string(page)},
                 {"per_page", "50"},             {"order_by", "created"}, {"order", "asc"}, {"search", search}};
  Json first = dispatch_or_exit(state, params);  // warms the page cache for both sides
  std::string page_sql = first["data"]["sql"];
  std::string script;
  for (int run = 0; run < repeats; ++run) script += count_sql_of(page_sql, !search.empty()) + ";\n" + page_sql + ";\n";

  auto start = Clock::now();
  for (int run = 0; run < repeats; ++run) dispatch_or_exit(state, params);
  double ours = seconds_since(start);
  double shell = time_shell(path, script);
  if (shell < 0) return false;
  std::string name = "page " + std::to_string(page) + (search.empty() ? "" : ", search \"" + search + "\"");
  print_ratio(name.c_str(), ours, shell, 1.2);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = bench_db_path(argc, argv);
  auto state = connected_state(path);
  if (!state) return 1;
  bool ok = run_case(*state, path, 1, "", 50) && run_case(*state, path, 10000, "", 20) &&
            run_case(*state, path, 1, "Bern", 3) && run_case(*state, path, 10000, "Bern", 3);
  return ok ? 0 : 1;
}
