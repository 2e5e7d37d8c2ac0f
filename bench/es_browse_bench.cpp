// Browsing and exporting an Elasticsearch index on the window's road
// against curl sending the same requests to the same cluster. The cluster
// is the loopback stand-in of the tests with an index of 100,000 documents
// (ten fields, one of them an object). Our side takes the page calls'
// whole road (the command channel, the dispatch, the search, flattening,
// the reply's text as the transport hands it over); curl's side is one
// process reading a -K list of the very requests our side sent (taken from
// the stand-in's record), its connection reused, each answer written to a
// file. Two rows:
// - browse: 200 pages of 50 documents and 50 searches;
// - export: 20 table_export calls of the 2,000-row cap, each reply written
//   to a file by the window's transport, against curl writing the same
//   search's answer to a file.
// Runs alternate, as does which side goes first; the medians and their
// ratio are printed, with "MISSED" when the ratio is above the goal. With
// --table-rows they are rows in the columns of build/bench/quillbox_bench,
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
#include "page_road.h"
#include "state/app_state.h"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

constexpr long kDocuments = 100000;
constexpr int kPages = 200;
constexpr int kSearches = 50;
constexpr int kExports = 20;
constexpr int kRuns = 11;
constexpr double kGoal = 1.3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::filesystem::path bench_file(const char* name) { return std::filesystem::temp_directory_path() / name; }

std::vector<Json> browse_calls() {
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

// One run of our side: each call on the window's road, its reply handed to
// the transport, or with `to_file` written to that file by it.
void run_ours(AppState& state, const std::vector<Json>& calls, const std::string& to_file) {
  for (const Json& call : calls) {
    bool answered = to_file.empty() ? bench::call_page(state, call).has_value()
                                    : bench::call_page_to_file(state, call, to_file);
    if (!answered) {
      std::fprintf(stderr, "%s failed\n", dump_json(call).c_str());
      std::exit(1);
    }
  }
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

// The -K list of the requests in the stand-in's record, headers included,
// each answer written to the file `output` (made anew by each transfer).
std::string curl_list(const Json& record, const std::string& base_url, const std::string& output) {
  std::string list;
  for (const Json& request : record) {
    // "next" starts a new request whose options begin afresh.
    if (!list.empty()) list += "next\n";
    list += "silent\nshow-error\nfail-with-body\n";
    list += "url = " + config_value(base_url + request["path"].get<std::string>()) + "\n";
    list += "header = " + config_value("Content-Type: application/json") + "\n";
    list += "header = " + config_value("Authorization: " + request["headers"]["authorization"].get<std::string>()) + "\n";
    list += "data-binary = " + config_value(request["body"].get<std::string>()) + "\n";
    list += "output = " + config_value(output) + "\n";
  }
  return list;
}

void run_curl(const std::string& list_path) {
  std::string command = "curl -K '" + list_path + "'";
  int status = std::system(command.c_str());
  if (status != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Medians {
  double ours = 0;
  double curl = 0;
};

// A first run of ours warms both sides and leaves its requests in the
// stand-in's record; curl replays exactly those. Then the two take turns,
// each run alternating which goes first, the record emptied before each.
Medians measure(test::EsStandin& standin, AppState& state, const std::vector<Json>& calls,
                const std::string& our_file, const std::string& curl_file) {
  standin.reset();
  run_ours(state, calls, our_file);
  Json record = standin.requests();
  if (record.size() != calls.size()) {
    std::fprintf(stderr, "the record holds %zu requests, expected %zu\n", record.size(), calls.size());
    std::exit(1);
  }
  const std::filesystem::path list_path = bench_file("qb_es_browse_bench.curl");
  std::ofstream(list_path) << curl_list(record, standin.url(), curl_file);
  run_curl(list_path.string());

  auto time_ours = [&]() {
    standin.reset();
    auto start = Clock::now();
    run_ours(state, calls, our_file);
    return seconds_since(start);
  };
  auto time_curl = [&]() {
    standin.reset();
    auto start = Clock::now();
    run_curl(list_path.string());
    return seconds_since(start);
  };
  std::vector<double> ours;
  std::vector<double> curl;
  for (int run = 0; run < kRuns; ++run) {
    if (run % 2 == 0) {
      ours.push_back(time_ours());
      curl.push_back(time_curl());
    } else {
      curl.push_back(time_curl());
      ours.push_back(time_ours());
    }
  }
  std::filesystem::remove(list_path);
  return {median(ours), median(curl)};
}

void print_row(bool table_rows, const std::string& what, const Medians& medians) {
  const double ratio = medians.ours / medians.curl;
  const char* verdict = ratio > kGoal ? "  MISSED" : "";
  if (table_rows) {
    std::printf("%-11s %-46s %8.2f ms %8.2f ms %-9s %6.2f %6.2f%s\n", "ES", what.c_str(), medians.ours * 1000,
                medians.curl * 1000, "curl", ratio, kGoal, verdict);
  } else {
    std::printf("es %s, %d alternated runs: ours median %.4f s  curl median %.4f s  ratio %.2f (goal <= %.1f)%s\n",
                what.c_str(), kRuns, medians.ours, medians.curl, ratio, kGoal, verdict);
  }
  std::fflush(stdout);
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
  // The stand-in keeps its own processors; curl, started from here, shares
  // this one.
  bench::pin_to_one_processor();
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
  const std::string our_file = bench_file("qb_es_bench_ours.out").string();
  const std::string curl_file = bench_file("qb_es_bench_curl.out").string();

  char what[64];
  std::snprintf(what, sizeof what, "browse %d pages + %d searches, %ld,%03ld docs", kPages, kSearches,
                kDocuments / 1000, kDocuments % 1000);
  print_row(table_rows, what, measure(standin, state, browse_calls(), "", curl_file));

  const std::vector<Json> exports(kExports, Json{{"sub_action", "table_export"}, {"table", "bench"}});
  std::snprintf(what, sizeof what, "table_export 2,000 of %ldk, %d times > file", kDocuments / 1000, kExports);
  print_row(table_rows, what, measure(standin, state, exports, our_file, curl_file));

  std::filesystem::remove(our_file);
  std::filesystem::remove(curl_file);
  return 0;
}
