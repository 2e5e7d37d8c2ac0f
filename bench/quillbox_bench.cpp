// The benchmarks of the host, side by side with the databases' own clients,
// printed as one table. Run through scripts/bench, which builds, starts
// throwaway servers and loads them.
//
// Our side takes the whole road of a page call: the command channel
// (route_host_call with quillbox_ajax), the dispatcher, the reply written
// as JSON text and handed over as the bytes the transport sends. The
// reference is one client session kept open for the whole run (sqlite3,
// psql, mariadb) that gets the same statements our side runs. The two sides
// take turns, each run alternating which goes first; the table shows
// medians, the goal and "MISSED" where the ratio is above it.
#include <glib.h>
#include <malloc.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/connection_commands.h"
#include "db/connection.h"
#include "dialects/sqlite_dialect.h"
#include "lib.h"
#include "page_road.h"
#include "reference_session.h"
#include "sql/ident.h"
#include "state/app_state.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<bool()>& work) {
  auto start = Clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- The table -----------------------------------------------------------

// The goal of a row that measures no work of ours (a floor a reader
// compares the other rows with): it prints no goal and is never missed.
constexpr double kNoGoal = -1;

struct Row {
  std::string where, what, reference;
  double ours = -1, theirs = -1, goal = 0;
  bool ratio_is_memory = false;
};

std::vector<Row> g_rows;

// QB_BENCH_ONLY=text runs only the cases whose engine or name holds it.
bool selected(const std::string& where, const std::string& what) {
  const char* only = std::getenv("QB_BENCH_ONLY");
  return !only || (where + " " + what).find(only) != std::string::npos;
}

void print_table() {
  std::printf("\n%-11s %-46s %11s %11s %-9s %6s %6s\n", "engine", "case", "ours", "reference", "(who)", "ratio",
              "goal");
  for (const Row& row : g_rows) {
    if (row.ours < 0 || row.theirs <= 0) {
      std::printf("%-11s %-46s failed\n", row.where.c_str(), row.what.c_str());
      continue;
    }
    double ratio = row.ours / row.theirs;
    const bool has_goal = row.goal != kNoGoal;
    const char* verdict = !has_goal || ratio <= row.goal ? "" : "  MISSED";
    char goal[16] = "     -";
    if (has_goal) std::snprintf(goal, sizeof goal, "%6.2f", row.goal);
    if (row.ratio_is_memory) {
      std::printf("%-11s %-46s %8.0f MiB %8.0f MiB %-9s %6.2f %s%s\n", row.where.c_str(), row.what.c_str(),
                  row.ours, row.theirs, row.reference.c_str(), ratio, goal, verdict);
    } else {
      std::printf("%-11s %-46s %8.2f ms %8.2f ms %-9s %6.2f %s%s\n", row.where.c_str(), row.what.c_str(),
                  row.ours * 1000, row.theirs * 1000, row.reference.c_str(), ratio, goal, verdict);
    }
  }
}

// Runs both sides `runs` times in turns (one untimed turn each first) and
// adds the medians to the table. Each side answers the seconds its work
// took, or a negative number when it failed, so that a side may do untimed
// work of its own before it (another process writing the file).
void compare_seconds(const std::string& where, const std::string& what, const std::string& reference, double goal,
                     int runs, const std::function<double()>& ours, const std::function<double()>& theirs) {
  if (!selected(where, what)) return;
  Row row{where, what, reference};
  row.goal = goal;
  std::fprintf(stderr, "%s: %s ...\n", where.c_str(), what.c_str());
  if (ours() >= 0 && theirs() >= 0) {
    std::vector<double> our_times, their_times;
    for (int run = 0; run < runs; ++run) {
      double mine = 0, other = 0;
      if (run % 2 == 0) {
        mine = ours();
        other = theirs();
      } else {
        other = theirs();
        mine = ours();
      }
      if (mine < 0 || other < 0) break;
      our_times.push_back(mine);
      their_times.push_back(other);
    }
    if (static_cast<int>(our_times.size()) == runs) {
      row.ours = median(our_times);
      row.theirs = median(their_times);
    }
  }
  g_rows.push_back(row);
}

void compare(const std::string& where, const std::string& what, const std::string& reference, double goal,
             int runs, const std::function<bool()>& ours, const std::function<double()>& theirs) {
  compare_seconds(where, what, reference, goal, runs, [&]() { return seconds_of(ours); }, theirs);
}

// ---- Our side --------------------------------------------------------------

std::function<bool()> page_call(AppState& state, Json params) {
  return [&state, params]() { return call_page(state, params).has_value(); };
}

// The data of one call, read back from its text (for setting cases up).
Json call_data(AppState& state, const Json& params) {
  CommandReply reply = route_host_call(&state, g_platform, "quillbox_ajax", Json{{"params", params}});
  if (!reply.resolved) return nullptr;
  Json envelope = Json::parse(take_reply_text(reply).view(), nullptr, false);
  return envelope.is_object() && envelope["success"] == true ? envelope["data"] : Json(nullptr);
}

// ---- Memory ----------------------------------------------------------------


// Resident memory in KiB, read from /proc/self/statm.
std::size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// The peak of resident memory above what was resident before one call,
// against the size of the reply it sent. The kernel's own peak figure is not
// kept up to date on every machine, so a second thread samples the resident
// size every millisecond while the call runs.
void compare_memory(const std::string& where, const std::string& what, AppState& state, const Json& params) {
  if (!selected(where, what)) return;
  std::fprintf(stderr, "%s: %s ...\n", where.c_str(), what.c_str());
  malloc_trim(0);
  std::size_t before = resident_kib();
  std::atomic<bool> running{true};
  std::atomic<std::size_t> peak{before};
  std::thread sampler([&]() {
    while (running) {
      std::size_t now = resident_kib();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto size = call_page(state, params);
  running = false;
  sampler.join();
  std::size_t after = resident_kib();
  Row row{where, what, "reply"};
  row.goal = 1.5;
  row.ratio_is_memory = true;
  if (size && *size > 0) {
    row.ours = static_cast<double>(peak.load() - std::min(peak.load(), before)) / 1024.0;
    row.theirs = static_cast<double>(*size) / (1024.0 * 1024.0);
  }
  g_rows.push_back(row);
  Row kept{where, what + ", kept after the reply", "reply"};
  kept.goal = 0.1;
  kept.ratio_is_memory = true;
  if (size && *size > 0) {
    kept.ours = static_cast<double>(after > before ? after - before : 0) / 1024.0;
    kept.theirs = row.theirs;
  }
  g_rows.push_back(kept);
}

// ---- SQLite ------------------------------------------------------------------

std::filesystem::path bench_dir() {
  const char* dir = std::getenv("QB_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "quillbox-bench";
}

std::unique_ptr<AppState> open_sqlite(const std::string& path) {
  auto state = std::make_unique<AppState>();
  ConnectionConfig config;
  config.engine = "sqlite";
  config.path = path;
  auto status = connection_connect(*state, config, false);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return nullptr;
  }
  return state;
}

std::int64_t count_of(AppState& state, const std::string& sql) {
  auto rows = query_rows(*state.connection, sql);
  if (!rows || rows->rows.empty()) return -1;
  return rows->rows[0].begin()->get<std::int64_t>();
}

// A file with `rows` rows in `big` (eight columns, an index on `created`,
// none on `name`) and twenty small tables of three rows; made once.
std::unique_ptr<AppState> sized_database(std::int64_t rows) {
  std::string path = (bench_dir() / ("rows_" + std::to_string(rows) + ".db")).string();
  auto state = open_sqlite(path);
  if (!state) return nullptr;
  if (count_of(*state, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'small_19'") == 1 &&
      count_of(*state, "SELECT COUNT(*) FROM big") == rows) {
    return state;
  }
  std::fprintf(stderr, "building %s ...\n", path.c_str());
  std::string sql =
      "DROP TABLE IF EXISTS big;"
      "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, email TEXT, city TEXT, amount REAL, qty INTEGER,"
      " created TEXT, note TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO big SELECT i, 'name ' || ((i * 7919) % 1000003), 'user' || i || '@example.com',"
      " CASE i % 5 WHEN 0 THEN 'Bern' WHEN 1 THEN 'Basel' WHEN 2 THEN 'Genf' WHEN 3 THEN 'Zug' ELSE 'Chur' END,"
      " i * 0.25, i % 100, printf('2024-%02d-%02d %06d', 1 + i % 12, 1 + i % 28, i),"
      " CASE WHEN i % 10 = 0 THEN NULL ELSE printf('note %08d', i) END FROM n;"
      "CREATE INDEX big_created ON big (created);";
  for (int table = 0; table < 20; ++table) {
    std::string name = "small_" + std::string(table < 10 ? "0" : "") + std::to_string(table);
    sql += "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name +
           " (id INTEGER PRIMARY KEY, label TEXT); INSERT INTO " + name + " (label) VALUES ('a'), ('b'), ('c');";
  }
  auto done = execute_sql(*state->connection, "BEGIN;" + sql + "COMMIT;");
  if (!done) {
    std::fprintf(stderr, "building failed: %s\n", done.error().c_str());
    return nullptr;
  }
  return state;
}

// Long texts for the export: 500,000 of 500 characters and 150,000 of 2,000
// (about 300 MB, past the reply cap). They read like text, not one repeated
// letter, and about one in a thousand holds quotes, a backslash, control
// characters and characters outside ASCII (\u00e9 \u2713 and an emoji).
std::unique_ptr<AppState> texts_database() {
  std::string path = (bench_dir() / "texts.db").string();
  auto state = open_sqlite(path);
  if (!state) return nullptr;
  if (count_of(*state, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'long2000'") == 1 &&
      count_of(*state, "SELECT COUNT(*) FROM long500") == 500000 &&
      count_of(*state, "SELECT COUNT(*) FROM long500 WHERE id = 1000 AND instr(body, char(128512)) > 0") == 1) {
    return state;
  }
  std::fprintf(stderr, "building %s ...\n", path.c_str());
  const std::string prose =
      "'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. '";
  const std::string mixed = "'Say \"hi\" \\ ' || char(9) || char(1) || char(10) || ' caf\u00e9 \u2713 ' || char(128512) || ' '";
  auto body = [&](int length, const char* letter_column) {
    return "substr(i || ' ' || CASE WHEN i % 1000 = 0 THEN " + mixed + " ELSE '' END || substr(" + prose +
           ", 1 + " + letter_column + " % 40) || replace(printf('%." + std::to_string(length / 90 + 2) + "c', '*'), '*', " +
           prose + "), 1, " + std::to_string(length) + ")";
  };
  auto done = execute_sql(*state->connection,
                          "BEGIN; DROP TABLE IF EXISTS long500; DROP TABLE IF EXISTS long2000;"
                          "CREATE TABLE long500 (id INTEGER PRIMARY KEY, body TEXT);"
                          "CREATE TABLE long2000 (id INTEGER PRIMARY KEY, body TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                          "INSERT INTO long500 SELECT i, " + body(500, "i") + " FROM n;"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
                          "INSERT INTO long2000 SELECT i, " + body(2000, "i") + " FROM n;"
                          "COMMIT;");
  if (!done) {
    std::fprintf(stderr, "building failed: %s\n", done.error().c_str());
    return nullptr;
  }
  return state;
}

std::unique_ptr<ReferenceSession> sqlite_shell(AppState& state) {
  const char* file = sqlite3_db_filename(state.connection->sqlite().db, "main");
  return ReferenceSession::start(ReferenceKind::Sqlite3, {"sqlite3", "-batch", file});
}

std::string table_list_script(AppState& state) {
  std::string script = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name;\n";
  Json list = call_data(state, {{"sub_action", "tables_list"}});
  for (const Json& table : list["tables"]) script += "SELECT COUNT(*) FROM \"" + table["name"].get<std::string>() + "\";\n";
  return script;
}

// The statements the structure of one small table needs.
std::string structure_script(const std::string& table) {
  return "PRAGMA table_info(\"" + table + "\");\nPRAGMA index_list(\"" + table +
         "\");\nSELECT sql FROM sqlite_master WHERE type='table' AND name='" + table +
         "';\nSELECT 1 FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name = '" + table +
         "';\nSELECT COUNT(*) FROM \"" + table + "\";\n";
}

void bench_sqlite_sizes() {
  for (std::int64_t rows : {std::int64_t{10000}, std::int64_t{100000}, std::int64_t{1000000}}) {
    auto state = sized_database(rows);
    if (!state) continue;
    auto shell = sqlite_shell(*state);
    if (!shell) continue;
    std::string label = std::to_string(rows / 1000) + "k rows";
    std::string list_script = table_list_script(*state);
    compare("SQLite", "tables_list, " + label, "sqlite3", 1.2, 31, page_call(*state, {{"sub_action", "tables_list"}}),
            [&]() { return shell->run(list_script); });
    std::string structure = structure_script("small_00");
    compare("SQLite", "table_structure of 3 rows, " + label, "sqlite3", 1.2, 31,
            page_call(*state, {{"sub_action", "table_structure"}, {"table", "small_00"}}),
            [&]() { return shell->run(structure); });
  }
}

Json browse(std::int64_t page, const std::string& order_by, const std::string& search = "") {
  Json params = {{"sub_action", "table_browse"}, {"table", "big"}, {"page", page}, {"per_page", 50}};
  if (!order_by.empty()) params["order_by"] = order_by;
  if (!search.empty()) params["search"] = search;
  return params;
}

void bench_sqlite_browse() {
  auto state = sized_database(1000000);
  if (!state) return;
  auto shell = sqlite_shell(*state);
  if (!shell) return;
  SqliteSession& session = state->connection->sqlite();

  Json first = browse(1, "");
  std::string first_sql = call_data(*state, first)["sql"];
  auto first_visit = [&]() {
    // A change of the file as this connection would see it: the count is
    // taken again.
    ++session.own_writes;
    return call_page(*state, first).has_value();
  };
  compare("SQLite", "browse page 1, first visit (count + page)", "sqlite3", 1.2, 31, first_visit,
          [&]() { return shell->run("SELECT COUNT(*) FROM \"big\";\n" + first_sql + ";"); });

  // Another process writes the file before each run of either side, so
  // that neither may keep what it read: the host counts again and the
  // shell, like the host's connection, reads the file's pages afresh.
  auto writer = sqlite_shell(*state);
  if (!writer) return;
  // A write that changes a row: SQLite commits an update that leaves the
  // row as it was without touching the file.
  const std::string write = "UPDATE small_19 SET label = 'c' || abs(random() % 1000) WHERE id = 3;";
  for (std::int64_t rows : {std::int64_t{10000}, std::int64_t{1000000}}) {
    auto sized = rows == 1000000 ? nullptr : sized_database(rows);
    AppState& target = sized ? *sized : *state;
    auto target_shell = sized ? sqlite_shell(*sized) : nullptr;
    auto target_writer = sized ? sqlite_shell(*sized) : nullptr;
    ReferenceSession& reference = target_shell ? *target_shell : *shell;
    ReferenceSession& other = target_writer ? *target_writer : *writer;
    std::string page_sql = call_data(target, first)["sql"];
    compare_seconds(
        "SQLite", "browse page 1 after another process wrote, " + std::to_string(rows / 1000) + "k", "sqlite3", 1.2,
        31,
        [&]() {
          if (other.run(write) < 0) return -1.0;
          return seconds_of([&]() { return call_page(target, first).has_value(); });
        },
        [&]() {
          if (other.run(write) < 0) return -1.0;
          return reference.run("SELECT COUNT(*) FROM \"big\";\n" + page_sql + ";");
        });
  }

  const struct {
    std::string what;
    Json params;
    double goal;
  } cases[] = {
      {"browse page 2 (count kept)", browse(2, ""), 1.2},
      {"browse page 10,000 sorted by an index", browse(10000, "created"), 1.2},
      {"search \"Bern\" page 2 (count kept)", browse(2, "", "Bern"), 1.2},
  };
  for (const auto& c : cases) {
    std::string sql = call_data(*state, c.params)["sql"];
    compare("SQLite", c.what + " / page query", "sqlite3", c.goal, 31, page_call(*state, c.params),
            [&, sql]() { return shell->run(sql + ";"); });
  }
  // Against the shell with its default settings, as a user would run it.
  // The user pages forward: page 5,000 comes after page 4,999, whose end
  // the host keeps while the file is unchanged.
  Json unindexed = browse(5000, "name");
  std::string sql = call_data(*state, unindexed)["sql"];
  call_data(*state, browse(4999, "name"));
  compare("SQLite", "browse page 5,000 sorted, no index, after 4,999", "sqlite3", 0.5, 5, page_call(*state, unindexed),
          [&]() { return shell->run(sql + ";"); });
  // The last page (End) and a page typed in past the middle, each reached
  // without the page before it, against the shell's query of the reply.
  Json last = browse(1, "name");
  last["last_page"] = true;
  const struct {
    std::string what;
    Json params;
  } far_pages[] = {{"browse last page sorted, no index (End)", last},
                   {"browse page 15,000 of 20,000 sorted, no index", browse(15000, "name")}};
  for (const auto& far : far_pages) {
    std::string far_sql = call_data(*state, far.params)["sql"];
    compare("SQLite", far.what, "sqlite3", 0.5, 3, page_call(*state, far.params),
            [&, far_sql]() { return shell->run(far_sql + ";"); });
  }
}

// The files both sides of an export write, side by side.
std::string our_file() { return (bench_dir() / "export-ours.out").string(); }
std::string their_file() { return (bench_dir() / "export-theirs.out").string(); }

const Json kTableExport = {{"sub_action", "table_export"}, {"table", "big"}};

// The export of the first 2,000 rows against the shell writing the same
// rows to a file in its JSON and CSV modes.
void bench_sqlite_table_export() {
  for (std::int64_t rows : {std::int64_t{10000}, std::int64_t{1000000}, std::int64_t{10000000}}) {
    auto state = sized_database(rows);
    if (!state) continue;
    auto shell = sqlite_shell(*state);
    if (!shell) continue;
    std::string label = std::to_string(rows / 1000) + "k";
    auto ours = [&]() { return call_page_to_file(*state, kTableExport, our_file()); };
    for (const char* mode : {"json", "csv"}) {
      std::string script = std::string(".mode ") + mode + "\nSELECT * FROM \"big\" LIMIT 2000;\n.mode list";
      compare("SQLite", "table_export 2,000 of " + label + " / .mode " + mode + " > file", "sqlite3", 1.3, 31, ours,
              [&]() { return shell->run_to_file(script, their_file()); });
    }
  }
}

void bench_sqlite_export() {
  auto state = texts_database();
  if (!state) return;
  auto shell = sqlite_shell(*state);
  if (!shell) return;
  Json long500 = {{"sub_action", "sql_export"}, {"sql", "SELECT body FROM long500"}};
  std::string sql = call_data(*state, long500)["sql"];
  compare("SQLite", "sql_export 500,000 texts of 500 / -json > file", "sqlite3", 1.3, 7,
          [&]() { return call_page_to_file(*state, long500, our_file()); },
          [&]() { return shell->run_to_file(".mode json\n" + sql + ";\n.mode list", their_file()); });
  // The floor of any reply held whole: writing its size into memory the
  // process has not touched yet (on some virtual machines each new page
  // costs tens of microseconds). It measures no work of ours, so it has no
  // goal: it is the floor the export rows above are read against.
  const std::size_t reply_bytes = std::size_t{240} << 20;
  compare("SQLite", "floor: filling 240 MiB of fresh memory", "sqlite3", kNoGoal, 7,
          [&]() {
            void* block = mmap(nullptr, reply_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) return false;
            std::memset(block, 'x', reply_bytes);
            munmap(block, reply_bytes);
            return true;
          },
          [&]() { return shell->run_to_file(".mode json\n" + sql + ";\n.mode list", their_file()); });
  compare_memory("SQLite", "sql_export 500 chars: peak memory", *state, long500);
  compare_memory("SQLite", "sql_export 2,000 chars (cut at 256 MiB): peak", *state,
                 {{"sub_action", "sql_export"}, {"sql", "SELECT body FROM long2000"}});
}

// ---- Servers ------------------------------------------------------------------

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

struct Server {
  Engine engine;
  std::string label, client;
  ConnectionConfig config;
};

std::optional<Server> server_from_env(Engine engine, const std::string& label, const std::string& prefix) {
  auto host = env(prefix + "HOST");
  auto port = env(prefix + "PORT");
  if (!host || !port) {
    std::fprintf(stderr, "%s: no server (run through scripts/bench)\n", label.c_str());
    return std::nullopt;
  }
  Server server{engine, label, engine == Engine::MySql ? "mariadb" : "psql", {}};
  server.config.engine = engine_name(engine);
  server.config.host = *host;
  server.config.port = static_cast<std::uint16_t>(std::atoi(port->c_str()));
  server.config.user = env(prefix + "USER").value_or("");
  server.config.password = env(prefix + "PASSWORD").value_or("");
  server.config.database = env(prefix + "DATABASE").value_or("");
  return server;
}

// The mariadb client runs with --quick: it prints each row as it arrives
// instead of holding the whole result first, as a user who saves a result
// runs it; psql is the same either way.
std::unique_ptr<ReferenceSession> server_client(const Server& server) {
  const ConnectionConfig& c = server.config;
  std::string port = std::to_string(c.port);
  if (server.engine == Engine::MySql) {
    std::vector<std::string> argv = {"mariadb", "--no-defaults", "-h", c.host,     "-P", port, "-u",
                                     c.user,    "-D",            c.database, "-N", "-B", "--unbuffered", "--quick"};
    return ReferenceSession::start(ReferenceKind::Mariadb, argv, {"MYSQL_PWD=" + c.password});
  }
  return ReferenceSession::start(ReferenceKind::Psql,
                                 {"psql", "-X", "-q", "-At", "-h", c.host, "-p", port, "-U", c.user, "-d", c.database},
                                 {"PGPASSWORD=" + c.password});
}

// The statements a browse without a search runs besides its page: the
// row estimate and the key columns of the table (bench_items or bench_small).
std::string estimate_and_key_sql(Engine engine, const std::string& table) {
  if (engine == Engine::MySql) {
    std::string pattern = table;
    pattern.replace(pattern.find('_'), 1, "\\_");
    return "SHOW TABLE STATUS LIKE '" + pattern + "';\nSHOW INDEX FROM `" + table + "`;\n";
  }
  return "SELECT COALESCE(n_live_tup, 0) FROM pg_stat_user_tables WHERE relname = '" + table + "';\n"
         "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
         "ANY(i.indkey) JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
         "WHERE i.indisprimary AND n.nspname = current_schema() AND c.relname = '" + table + "' "
         "ORDER BY array_position(i.indkey, a.attnum);\n";
}

void bench_server(const Server& server) {
  auto state = std::make_unique<AppState>();
  auto connection = open_connection(server.engine, server.config);
  if (!connection) {
    std::fprintf(stderr, "%s: %s\n", server.label.c_str(), connection.error().c_str());
    return;
  }
  state->connection = std::move(*connection);
  auto client = server_client(server);
  if (!client) {
    std::fprintf(stderr, "%s: the %s client did not start\n", server.label.c_str(), server.client.c_str());
    return;
  }
  const double page_goal = server.engine == Engine::MySql ? 1.1 : 1.2;
  Json deep = {{"sub_action", "table_browse"}, {"table", "bench_items"}, {"page", 10001}, {"per_page", 50}};
  std::string deep_sql = call_data(*state, deep)["sql"];
  std::string deep_script = estimate_and_key_sql(server.engine, "bench_items") + deep_sql + ";";
  compare(server.label, "browse page 10,001 unsorted", server.client, page_goal, 31, page_call(*state, deep),
          [&]() { return client->run(deep_script); });
  Json small = {{"sub_action", "table_browse"}, {"table", "bench_small"}, {"page", 2}, {"per_page", 50}};
  std::string small_sql = call_data(*state, small)["sql"];
  std::string small_script = estimate_and_key_sql(server.engine, "bench_small") + small_sql + ";";
  compare(server.label, "browse page 2 of 10,000 rows", server.client, page_goal, 31, page_call(*state, small),
          [&]() { return client->run(small_script); });

  Json search = {{"sub_action", "table_browse"}, {"table", "bench_items"}, {"search", "item 99999"}, {"per_page", 50}};
  std::string search_sql = call_data(*state, search)["sql"];
  // The count the host sends: the page's table and search, without the
  // page's order, which PostgreSQL refuses beside a COUNT(*).
  std::string from = search_sql.substr(std::string("SELECT * FROM ").size());
  std::string count_sql = "SELECT COUNT(*) AS cnt FROM " + from.substr(0, from.rfind(" ORDER BY "));
  std::string search_script = count_sql + ";\n" + search_sql + ";";
  compare(server.label, "search (count + page)", server.client, 1.2, 5, page_call(*state, search),
          [&]() { return client->run(search_script); });

  // The exports write their reply to a file, and the client writes the
  // same rows to a file.
  auto saving_client = server_client(server);
  if (!saving_client) {
    std::fprintf(stderr, "%s: the %s client did not start\n", server.label.c_str(), server.client.c_str());
    return;
  }
  // The last page (End) of the 1,000,000 rows sorted by a column without an
  // index, against the client's query of the reply writing its rows to a
  // file.
  Json last = {{"sub_action", "table_browse"}, {"table", "bench_items"}, {"order_by", "name"},
               {"per_page", 50},               {"last_page", true}};
  std::string last_sql = call_data(*state, last)["sql"];
  compare(server.label, "browse last page sorted, no index (End)", server.client, 0.5, 7, page_call(*state, last),
          [&]() { return saving_client->run_to_file(last_sql + ";", their_file()); });

  const std::pair<const char*, const char*> export_tables[] = {
      {"bench_small", "10k"}, {"bench_items", "1000k"}, {"bench_huge", "10000k"}};
  for (const auto& [table, size] : export_tables) {
    Json params = {{"sub_action", "table_export"}, {"table", table}};
    std::string script = "SELECT * FROM " + *quote_ident(server.engine, table) + " LIMIT 2000;";
    std::string label = std::string("table_export 2,000 of ") + size + " > file";
    compare(server.label, label, server.client, 1.3, 31,
            [&]() { return call_page_to_file(*state, params, our_file()); },
            [&]() { return saving_client->run_to_file(script, their_file()); });
  }

  Json exported = {{"sub_action", "sql_export"}, {"sql", "SELECT name FROM bench_items"}};
  std::string export_sql = call_data(*state, exported)["sql"];
  compare(server.label, "sql_export 500,000 values > file", server.client, 1.3, 7,
          [&]() { return call_page_to_file(*state, exported, our_file()); },
          [&]() { return saving_client->run_to_file(export_sql + ";", their_file()); });
  compare_memory(server.label, "sql_export 100,000 texts of 1,000: peak", *state,
                 {{"sub_action", "sql_export"}, {"sql", "SELECT t FROM bench_long"}});

  if (server.engine == Engine::MySql) {
    std::string structure =
        "SHOW FULL COLUMNS FROM `bench_items`;\nSHOW INDEX FROM `bench_items`;\nSHOW CREATE TABLE `bench_items`;\n"
        "SHOW TABLE STATUS LIKE 'bench\\_items';\n";
    compare(server.label, "table_structure of 1,000,000 rows", server.client, 1.2, 31,
            page_call(*state, {{"sub_action", "table_structure"}, {"table", "bench_items"}}),
            [&]() { return client->run(structure); });
  }
}

}  // namespace
}  // namespace qb::bench

int main() {
  using namespace qb::bench;
  pin_to_one_processor();
  std::filesystem::create_directories(bench_dir());
  bench_sqlite_sizes();
  bench_sqlite_browse();
  bench_sqlite_table_export();
  bench_sqlite_export();
  if (auto mariadb = server_from_env(qb::Engine::MySql, "MariaDB", "QB_MYSQL_")) bench_server(*mariadb);
  if (auto postgres = server_from_env(qb::Engine::Postgres, "PostgreSQL", "QB_PG_")) bench_server(*postgres);
  print_table();
  return 0;
}
