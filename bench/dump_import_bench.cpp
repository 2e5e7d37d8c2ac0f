// Imports a mariadb-dump through the whole host road (the page's message
// text, the command channel, connection_connect with engine "sqlfile", the
// reply as JSON text) against the sqlite3 shell loading the same dump already
// converted to SQLite statements inside one BEGIN/COMMIT. Runs alternate, the
// medians are compared. Then each dump is imported once more in a fresh
// process to print its peak memory, which must not grow with the dump.
//
// Usage: dump_import_bench [--table-rows] DUMP.sql [LARGER_DUMP.sql]
// (scripts/bench-dump-import.sh makes the dumps with mariadb-dump). With
// --table-rows the results are rows in the columns of
// build/bench/quillbox_bench, so that scripts/bench shows one table.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib.h"
#include "sql_import/dump_import.h"
#include "sql_import/dump_splitter.h"
#include "sql_import/mysql_rewrite.h"
#include "state/app_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kGoal = 1.5;
// A bounded import uses about the same memory for a dump four times larger.
constexpr double kMemoryGrowthGoal = 1.25;
constexpr int kRuns = 5;
constexpr const char* kArea = "Dump import";

bool g_table_rows = false;

class NoPlatform : public qb::HostPlatform {
 public:
  std::optional<std::string> pick_file(const qb::PickerSpec&) override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

// One connect of the page, from its message text to the reply text; answers
// the new database file.
std::string import_through_host(const std::string& dump, bool print_note = false) {
  qb::AppState state;
  NoPlatform platform;
  qb::Json request = {{"cmd", "connection_connect"},
                      {"args", {{"config", {{"engine", "sqlfile"}, {"path", dump}}}, {"save", false}}}};
  auto message = qb::read_host_message(qb::Json::parse(request.dump()));
  if (!message) return "";
  qb::CommandReply reply = qb::route_host_call(&state, platform, message->command, message->args);
  std::string text = reply.value.dump();
  if (!reply.resolved) {
    std::fprintf(stderr, "import failed: %s\n", text.c_str());
    std::exit(1);
  }
  if (print_note) {
    std::fprintf(g_table_rows ? stderr : stdout, "%s\n", reply.value["import_note"].get<std::string>().c_str());
  }
  return (fs::path(qb::dump_imports_folder()) / reply.value["path"].get<std::string>()).string();
}

// The dump as the statements the import runs, for the shell.
void write_converted(const std::string& dump, const std::string& converted) {
  std::ofstream out(converted, std::ios::binary);
  out << "PRAGMA foreign_keys = OFF;\nPRAGMA ignore_check_constraints = ON;\nBEGIN;\n";
  qb::DumpSplitter splitter([&](std::string_view statement) {
    if (!qb::is_skipped_dump_statement(statement)) out << qb::rewrite_mysql_statement(statement) << ";\n";
    return qb::Status();
  });
  std::ifstream in(dump, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0 && !splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())))) {
      std::exit(1);
    }
  }
  if (!splitter.finish()) std::exit(1);
  out << "COMMIT;\n";
}

double time_shell(const std::string& converted, const std::string& target) {
  fs::remove(target);
  std::string command = "sqlite3 -batch '" + target + "' < '" + converted + "' > /dev/null";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(target);
  if (status != 0) {
    std::fprintf(stderr, "the sqlite3 shell failed\n");
    std::exit(1);
  }
  return seconds;
}

double time_ours(const std::string& dump) {
  auto start = Clock::now();
  std::string created = import_through_host(dump);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(created);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Peak resident memory in MiB of one import in a fresh process.
double peak_memory_mib(const char* self, const std::string& dump) {
  pid_t child = fork();
  if (child == 0) {
    execl(self, self, "--import-once", dump.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double megabytes(const std::string& file) { return static_cast<double>(fs::file_size(file)) / 1e6; }

const char* verdict(double ratio, double goal) { return ratio > goal ? "  MISSED" : ""; }

void print_time_row(const std::string& what, double ours_seconds, double shell_seconds) {
  const double ratio = ours_seconds / shell_seconds;
  std::printf("%-11s %-46s %8.2f ms %8.2f ms %-9s %6.2f %6.2f%s\n", kArea, what.c_str(), ours_seconds * 1000,
              shell_seconds * 1000, "sqlite3", ratio, kGoal, verdict(ratio, kGoal));
}

// The larger dump's peak against the smaller one's: the ratio shows whether
// the memory grows with the dump.
void print_memory_row(const std::string& what, double larger_mib, double smaller_mib, const std::string& smaller) {
  const double ratio = larger_mib / smaller_mib;
  std::printf("%-11s %-46s %8.0f MiB %8.0f MiB %-9s %6.2f %6.2f%s\n", kArea, what.c_str(), larger_mib, smaller_mib,
              smaller.c_str(), ratio, kMemoryGrowthGoal, verdict(ratio, kMemoryGrowthGoal));
}

std::string size_text(const std::string& file) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", megabytes(file));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--import-once") {
    fs::remove(import_through_host(argv[2]));
    return 0;
  }
  const char* self = argv[0];
  if (argc > 1 && std::string(argv[1]) == "--table-rows") {
    g_table_rows = true;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--table-rows] DUMP.sql [LARGER_DUMP.sql]\n", self);
    return 2;
  }
  fs::path work = fs::temp_directory_path() / ("qb-dump-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "data");
  fs::create_directories(work / "config");
  setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

  const std::string dump = argv[1];
  const std::string converted = (work / "converted.sql").string();
  const std::string import_case = "import of a " + size_text(dump) + " dump";
  if (g_table_rows) std::fprintf(stderr, "%s: %s ...\n", kArea, import_case.c_str());
  write_converted(dump, converted);
  fs::remove(import_through_host(dump, true));
  std::vector<double> ours;
  std::vector<double> shell;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(time_ours(dump));
    shell.push_back(time_shell(converted, (work / "shell.db").string()));
  }
  double ratio = median(ours) / median(shell);
  if (g_table_rows) {
    print_time_row(import_case, median(ours), median(shell));
    if (argc == 3) {
      std::fprintf(stderr, "%s: peak memory ...\n", kArea);
      const double smaller = peak_memory_mib(self, argv[1]);
      const double larger = peak_memory_mib(self, argv[2]);
      if (smaller <= 0 || larger < 0) {
        std::printf("%-11s %-46s failed\n", kArea, "peak memory");
      } else {
        print_memory_row("peak memory, " + size_text(argv[2]) + " dump against " + size_text(argv[1]), larger,
                         smaller, size_text(argv[1]));
      }
    }
    fs::remove_all(work);
    return 0;
  }
  std::printf("dump %s: %.1f MB\n", dump.c_str(), megabytes(dump));
  std::printf("%-34s ours %8.3f s  sqlite3 %8.3f s  ratio %.2f (goal <= %.1f, median of %d alternated runs)%s\n",
              "import (host road) vs shell", median(ours), median(shell), ratio, kGoal, kRuns,
              ratio > kGoal ? "  MISSED" : "");

  std::vector<double> peaks;
  for (int index = 1; index < argc; ++index) {
    double peak = peak_memory_mib(self, argv[index]);
    peaks.push_back(peak);
    std::printf("peak memory importing %.1f MB dump: %.1f MiB\n", megabytes(argv[index]), peak);
  }
  if (peaks.size() == 2) {
    bool grows = peaks[1] > peaks[0] * kMemoryGrowthGoal;
    std::printf("peak memory %s with the dump's size%s\n", grows ? "grows" : "does not grow", grows ? "  MISSED" : "");
  }
  fs::remove_all(work);
  return 0;
}
