// Times the table_browse action on the 1,000,000-row table of each server
// (scripts/bench-engines.sh loads it) against the server's own command-line
// client running the same SQL, side by side, and prints the ratios. Two
// browses: a deep page without a search (the server's row estimate, the page
// and the key lookup) and a search (the filtered count and the first page).
// Our side runs on the connection the window would hold, already open; the
// client connects for every run.
#include "engine_bench.h"

namespace {

using namespace qb;
using namespace qb::bench;

constexpr double kGoal = 1.3;
constexpr std::int64_t kRows = 1000000;

// The statements besides the page query that a browse without a search runs.
std::string estimate_and_key_sql(Engine engine) {
  if (engine == Engine::MySql) return "SHOW TABLE STATUS LIKE 'bench\\_items'; SHOW INDEX FROM `bench_items`";
  return "SELECT COALESCE(n_live_tup, 0) FROM pg_stat_user_tables WHERE relname = 'bench_items'; "
         "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
         "ANY(i.indkey) JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
         "WHERE i.indisprimary AND n.nspname = current_schema() AND c.relname = 'bench_items' "
         "ORDER BY array_position(i.indkey, a.attnum)";
}

// The count that goes with a search page: the page query's filter under COUNT(*).
std::string count_sql_of(const std::string& page_sql) {
  const std::string from = "SELECT * FROM ";
  std::size_t limit = page_sql.rfind(" LIMIT ");
  return "SELECT COUNT(*) AS cnt FROM " + page_sql.substr(from.size(), limit - from.size());
}

bool bench_server(const BenchServer& server) {
  auto state = connected_state(server);
  if (!state) return false;
  if (!table_ready(*state, kRows)) {
    std::fprintf(stderr, "%s: %s does not hold %lld rows\n", server.label, kBenchTable,
                 static_cast<long long>(kRows));
    return false;
  }
  const char* client = server.engine == Engine::MySql ? "mariadb" : "psql";
  bool ok = true;

  Json deep_page = {{"sub_action", "table_browse"}, {"table", kBenchTable}, {"page", 10001}, {"per_page", 50}};
  Json probe = dispatch_data(*state, deep_page);
  if (probe.is_null() || probe["rows"].size() != 50) return false;
  std::string page_sql = probe["sql"];
  auto ours_deep = [&]() { return dispatch_data(*state, deep_page)["rows"].size() == 50; };
  ok &= report(server.label, "browse page 10001", client,
               measure(ours_deep, client_command(server, page_sql + "; " + estimate_and_key_sql(server.engine))),
               kGoal);

  Json search = {{"sub_action", "table_browse"}, {"table", kBenchTable}, {"search", "item 99999"}, {"per_page", 50}};
  probe = dispatch_data(*state, search);
  if (probe.is_null() || probe["total"] != 11) return false;
  std::string search_sql = probe["sql"];
  auto ours_search = [&]() { return dispatch_data(*state, search)["total"] == 11; };
  ok &= report(server.label, "search (count + page)", client,
               measure(ours_search, client_command(server, count_sql_of(search_sql) + "; " + search_sql)), kGoal);
  return ok;
}

}  // namespace

int main() {
  auto servers = bench_servers();
  if (servers.empty()) return 1;
  bool ok = true;
  for (const BenchServer& server : servers) ok &= bench_server(server);
  return ok ? 0 : 1;
}
