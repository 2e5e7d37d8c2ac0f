// Browsing an Elasticsearch index through the core's dispatch against curl
// sending the same requests to the same cluster. The cluster is the loopback
// stand-in of the tests with an index of 100,000 documents (ten fields, one
// of them an object). One run is 200 browse pages of 50 documents and 50
// searches; our side goes the whole road (dispatch, the search, flattening,
// the reply as JSON text), curl's side is one process reading a -K list of
// the very requests our side sent (taken from the stand-in's record), its
// connection reused. Runs alternate; the medians and their ratio are
// printed, with "MISSED" when the ratio is above the goal. With
// --table-rows they are one row in the columns of build/bench/quillbox_bench,
// so that scripts/bench shows one table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/es_standin.h"
#include "commands/connection_commands.h"
#include "handlers/dispatch.h"
#include "state/app_state.h"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

constexpr long kDocuments = 100000;
constexpr int kPages = 200;
constexpr int kSearches = 50;
constexpr int kRuns = 11;
constexpr double kGoal = 1.3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<Json> workload() {
  std::vector<Json> calls;
  for (int page = 1; page <= kPages; ++page) {
    calls.push_back({{"sub_action", "table_browse"}, {"table", "bench"}, {"page", page}, {"per_page", 50}});
  }
  const char* const terms[] = {"customer 1", "Bern", "gift", "shipped", "order 9", "Porto", "returned", "CHF", "web",
                               "customer 42"};
  for (int search = 0; search < kSearches; ++search) {
    calls.push_back({{"sub_action", "table_browse"},
                     {"table", "bench"},
                     {"page", 1 + search / 10},
                     {"per_page", 50},
                     {"search", terms[search % 10]}});
  }
  return calls;
}

// Our whole road for one run: the reply text is made as the window makes it.
double run_ours(AppState& state, const std::vector<Json>& calls) {
  std::size_t bytes = 0;
  auto start = Clock::now();
  for (const Json& call : calls) {
    auto reply = dispatch_action_text(state, call);
    if (!reply || reply->view().find("\"success\":true") == std::string_view::npos) {
      std::fprintf(stderr, "browse failed: %s\n", reply ? std::string(reply->view()).c_str() : reply.error().c_str());
      std::exit(1);
    }
    bytes += reply->view().size();
  }
  double seconds = seconds_since(start);
  if (bytes == 0) std::exit(1);
  return seconds;
}

// A double-quoted value of a curl config file.
std::string config_value(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The -K list of the requests in the stand-in's record, headers included.
std::string curl_list(const Json& record, const std::string& base_url) {
  std::string list;
  for (const Json& request : record) {
    // "next" starts a new request whose options begin afresh.
    if (!list.empty()) list += "next\n";
    list += "silent\nshow-error\nfail-with-body\n";
    list += "url = " + config_value(base_url + request["path"].get<std::string>()) + "\n";
    list += "header = " + config_value("Content-Type: application/json") + "\n";
    list += "header = " + config_value("Authorization: " + request["headers"]["authorization"].get<std::string>()) + "\n";
    list += "data-binary = " + config_value(request["body"].get<std::string>()) + "\n";
    list += "output = \"/dev/null\"\n";
  }
  return list;
}

double run_curl(const std::string& list_path) {
  std::string command = "curl -K '" + list_path + "'";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool table_rows = argc > 1 && std::string_view(argv[1]) == "--table-rows";
  std::fprintf(stderr, "starting the stand-in with %ld documents ...\n", kDocuments);
  test::EsStandin standin(kDocuments);
  if (!standin.started()) {
    std::fprintf(stderr, "%s\n", standin.failure().c_str());
    return 1;
  }
  AppState state;
  ConnectionConfig config;
  config.engine = "elasticsearch";
  config.host = standin.url();
  config.user = test::kStandinUser;
  config.password = test::kStandinPassword;
  auto connected = connection_connect(state, config, false);
  if (!connected) {
    std::fprintf(stderr, "%s\n", connected.error().c_str());
    return 1;
  }
  std::vector<Json> calls = workload();

  // A first run of ours warms both sides and leaves its requests in the
  // record; curl replays exactly those.
  standin.reset();
  run_ours(state, calls);
  Json record = standin.requests();
  if (record.size() != calls.size()) {
    std::fprintf(stderr, "the record holds %zu requests, expected %zu\n", record.size(), calls.size());
    return 1;
  }
  std::filesystem::path list_path = std::filesystem::temp_directory_path() / "qb_es_browse_bench.curl";
  std::ofstream(list_path) << curl_list(record, standin.url());
  run_curl(list_path.string());

  std::vector<double> ours;
  std::vector<double> curl;
  for (int run = 0; run < kRuns; ++run) {
    standin.reset();
    ours.push_back(run_ours(state, calls));
    standin.reset();
    curl.push_back(run_curl(list_path.string()));
  }
  std::filesystem::remove(list_path);
  double ratio = median(ours) / median(curl);
  const char* verdict = ratio > kGoal ? "  MISSED" : "";
  if (table_rows) {
    char what[64];
    std::snprintf(what, sizeof what, "browse %d pages + %d searches, %ld,%03ld docs", kPages, kSearches,
                  kDocuments / 1000, kDocuments % 1000);
    std::printf("%-11s %-46s %8.2f ms %8.2f ms %-9s %6.2f %6.2f%s\n", "ES", what, median(ours) * 1000,
                median(curl) * 1000, "curl", ratio, kGoal, verdict);
    return 0;
  }
  std::printf("es browse: %d pages of 50 + %d searches on %ld documents, %d alternated runs\n", kPages, kSearches,
              kDocuments, kRuns);
  std::printf("ours median %.4f s  curl median %.4f s  ratio %.2f (goal <= %.1f)%s\n", median(ours), median(curl),
              ratio, kGoal, verdict);
  return 0;
}
