// Times the sql_export action of 500,000 values from the benchmark table of
// each server (scripts/bench-engines.sh loads it) against the server's own
// command-line client printing the same column, side by side, and prints
// the ratios. Our side builds the reply the page receives.
#include "engine_bench.h"

namespace {

using namespace qb;
using namespace qb::bench;

constexpr double kGoal = 1.5;
constexpr std::size_t kValues = 500000;

bool bench_server(const BenchServer& server) {
  auto state = connected_state(server);
  if (!state) return false;
  if (!table_ready(*state, 1000000)) {
    std::fprintf(stderr, "%s: %s is not loaded\n", server.label, kBenchTable);
    return false;
  }
  Json request = {{"sub_action", "sql_export"}, {"sql", std::string("SELECT name FROM ") + kBenchTable}};
  Json probe = dispatch_data(*state, request);
  if (probe.is_null() || probe["row_count"] != kValues) return false;
  std::string sql = probe["sql"];
  auto ours = [&]() { return dispatch_data(*state, request)["row_count"] == kValues; };
  const char* client = server.engine == Engine::MySql ? "mariadb" : "psql";
  return report(server.label, "sql_export 500000 values", client, measure(ours, client_command(server, sql)), kGoal);
}

}  // namespace

int main() {
  auto servers = bench_servers();
  if (servers.empty()) return 1;
  bool ok = true;
  for (const BenchServer& server : servers) ok &= bench_server(server);
  return ok ? 0 : 1;
}
