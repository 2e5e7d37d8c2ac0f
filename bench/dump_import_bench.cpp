// Imports a dump through the whole host road (the page's message text, the
// command channel, connection_connect with engine "sqlfile", the reply as
// JSON text) against the sqlite3 shell loading the same dump already
// converted to SQLite statements inside one BEGIN/COMMIT, its output written
// to a file. Both sides run on one processor, in turns, and the medians are
// compared. Before the timed runs the two databases are compared table by
// table, so that both sides are known to do the same work: a statement that
// fails fails on both. Then each dump is imported once more in a fresh
// process to print its peak memory, which must not grow with the dump.
//
// Usage: dump_import_bench [--table-rows] [--goal RATIO] [--case TEXT]
//        DUMP.sql [LARGER_DUMP.sql]
// (scripts/bench-dump-import.sh makes the dumps). --case names the time row
// (by default "import of a N MB dump"). With --table-rows the results are
// rows in the columns of build/bench/quillbox_bench, so that scripts/bench
// shows one table.
#include <sched.h>
#include <sqlite3.h>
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
constexpr double kDefaultGoal = 1.5;
// A bounded import uses about the same memory for a dump four times larger.
constexpr double kMemoryGrowthGoal = 1.25;
constexpr int kRuns = 5;
constexpr const char* kArea = "Dump import";

bool g_table_rows = false;
double g_goal = kDefaultGoal;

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
    if (qb::is_skipped_dump_statement(statement)) return qb::Status();
    // The shell reads its input by lines and drops a carriage return before
    // each line end, also inside a quoted value (a text written with \r\n
    // in the dump): a second one keeps the value's own.
    std::string text = qb::rewrite_mysql_statement(statement);
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 3)) {
      text.insert(at, 1, '\r');
    }
    out << text << ";\n";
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

// The shell loads the converted statements into `target`, its messages
// (those of the statements that fail, as they fail in the import) written
// to `output`. It goes on after a failed statement and then ends with 1.
double time_shell(const std::string& converted, const std::string& target, const std::string& output,
                  bool keep = false) {
  fs::remove(target);
  std::string command = "sqlite3 -batch '" + target + "' < '" + converted + "' > '" + output + "' 2>&1";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!keep) fs::remove(target);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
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

// Runs a query that answers one number.
std::int64_t number_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return value;
}

std::string quoted_name(const std::string& name) {
  std::string text = "\"";
  for (char byte : name) text += byte == '"' ? std::string("\"\"") : std::string(1, byte);
  return text + "\"";
}

// Whether the import's database and the shell's hold the same schema and
// the same rows, values and their types alike; says where they differ.
bool same_databases(const std::string& ours, const std::string& shell) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(ours.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  std::string attach = "ATTACH DATABASE '" + shell + "' AS shell";
  bool same = sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  const std::string schema = "SELECT type, name, tbl_name, sql FROM %s.sqlite_master";
  auto schema_of = [&](const char* side) {
    char text[128];
    std::snprintf(text, sizeof text, schema.c_str(), side);
    return std::string(text);
  };
  if (same && (number_of(db, "SELECT COUNT(*) FROM (" + schema_of("main") + " EXCEPT " + schema_of("shell") + ")") != 0 ||
               number_of(db, "SELECT COUNT(*) FROM (" + schema_of("shell") + " EXCEPT " + schema_of("main") + ")") != 0)) {
    std::fprintf(stderr, "the import's schema differs from the shell's\n");
    same = false;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* statement = nullptr;
  if (same && sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                                 -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
  }
  sqlite3_finalize(statement);
  for (const std::string& table : tables) {
    if (!same) break;
    const std::string name = quoted_name(table);
    // Each value with its type, compared byte for byte: 1 and 1.0 compare
    // equal as values, and a column's collation could make 'a' equal 'A'.
    // The counts catch duplicated rows.
    std::string values;
    if (sqlite3_prepare_v2(db, ("SELECT name FROM main.pragma_table_info('" + table + "')").c_str(), -1, &statement,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string column = quoted_name(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        values += (values.empty() ? "" : ", ") + std::string("typeof(") + column + "), " + column + " COLLATE BINARY";
      }
    }
    sqlite3_finalize(statement);
    const std::int64_t our_rows = number_of(db, "SELECT COUNT(*) FROM main." + name);
    const std::int64_t shell_rows = number_of(db, "SELECT COUNT(*) FROM shell." + name);
    const std::int64_t missing = number_of(db, "SELECT COUNT(*) FROM (SELECT " + values + " FROM shell." + name +
                                                   " EXCEPT SELECT " + values + " FROM main." + name + ")");
    const std::int64_t extra = number_of(db, "SELECT COUNT(*) FROM (SELECT " + values + " FROM main." + name +
                                                 " EXCEPT SELECT " + values + " FROM shell." + name + ")");
    if (our_rows != shell_rows || missing != 0 || extra != 0) {
      std::fprintf(stderr, "table %s: %lld rows imported, %lld by the shell, %lld missing, %lld extra\n", table.c_str(),
                   static_cast<long long>(our_rows), static_cast<long long>(shell_rows),
                   static_cast<long long>(missing), static_cast<long long>(extra));
      same = false;
    }
  }
  sqlite3_close(db);
  return same;
}

// Both sides run on the processor this one started on; the shell inherits
// it. On a virtual machine two processors can differ in speed for minutes.
void pin_to_one_processor() {
  cpu_set_t one;
  CPU_ZERO(&one);
  const int current = sched_getcpu();
  CPU_SET(current >= 0 ? current : 0, &one);
  sched_setaffinity(0, sizeof one, &one);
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
              shell_seconds * 1000, "sqlite3", ratio, g_goal, verdict(ratio, g_goal));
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
  std::string case_name;
  while (argc > 1 && std::string(argv[1]).starts_with("--")) {
    const std::string option = argv[1];
    if (option == "--table-rows") {
      g_table_rows = true;
    } else if ((option == "--goal" || option == "--case") && argc > 2) {
      if (option == "--goal") g_goal = std::atof(argv[2]);
      if (option == "--case") case_name = argv[2];
      --argc;
      ++argv;
    } else {
      argc = 0;
      break;
    }
    --argc;
    ++argv;
  }
  if (argc < 2 || g_goal <= 0) {
    std::fprintf(stderr, "usage: %s [--table-rows] [--goal RATIO] [--case TEXT] DUMP.sql [LARGER_DUMP.sql]\n", self);
    return 2;
  }
  pin_to_one_processor();
  fs::path work = fs::temp_directory_path() / ("qb-dump-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "data");
  fs::create_directories(work / "config");
  setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

  const std::string dump = argv[1];
  const std::string converted = (work / "converted.sql").string();
  const std::string shell_db = (work / "shell.db").string();
  const std::string shell_output = (work / "shell.out").string();
  const std::string import_case = case_name.empty() ? "import of a " + size_text(dump) + " dump" : case_name;
  if (g_table_rows) std::fprintf(stderr, "%s: %s ...\n", kArea, import_case.c_str());
  write_converted(dump, converted);
  {
    const std::string created = import_through_host(dump, true);
    time_shell(converted, shell_db, shell_output, /*keep=*/true);
    const bool same = same_databases(created, shell_db);
    fs::remove(created);
    fs::remove(shell_db);
    if (!same) {
      std::fprintf(stderr, "the import and the shell made different databases\n");
      return 1;
    }
  }
  std::vector<double> ours;
  std::vector<double> shell;
  for (int run = 0; run < kRuns; ++run) {
    if (run % 2 == 0) {
      ours.push_back(time_ours(dump));
      shell.push_back(time_shell(converted, shell_db, shell_output));
    } else {
      shell.push_back(time_shell(converted, shell_db, shell_output));
      ours.push_back(time_ours(dump));
    }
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
  std::printf("%-34s ours %8.3f s  sqlite3 %8.3f s  ratio %.2f (goal <= %.2f, median of %d alternated runs)%s\n",
              "import (host road) vs shell", median(ours), median(shell), ratio, g_goal, kRuns,
              ratio > g_goal ? "  MISSED" : "");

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
