/*
 * Exercises the connection layer through its public functions, mostly against real SQLite files in
 * throwaway directories. The SQLite tests open a database through one helper, then pass the
 * connection to the probe, the statement runner or the row query and compare exact results or
 * error texts. The Elasticsearch case builds its connection by hand around a client object. Tests
 * share no database, so they can run in any order, but one of them briefly changes the working
 * directory of the whole process.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dialects/elasticsearch_dialect.h"

namespace qb {
namespace {

// Declare it before any connection in a test: locals are destroyed in reverse order, so the
// database is closed before its directory is removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qb-connection-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A failed open is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The caller gets null and has to stop itself, usually with ASSERT_TRUE.
std::unique_ptr<DbConnection> open_sqlite(const std::string& path) {
  ConnectionConfig config;
  config.path = path;
  auto connection = open_connection(Engine::Sqlite, config);
  EXPECT_TRUE(connection) << connection.error();
  return connection ? std::move(*connection) : nullptr;
}

// Success yields the word "opened", so an unexpected open shows up as a readable mismatch against
// the expected message.
std::string open_error(const std::string& path) {
  ConnectionConfig config;
  config.path = path;
  auto connection = open_connection(Engine::Sqlite, config);
  return connection ? "opened" : connection.error();
}

TEST(Connection, ParsesEngineNames) {
  // The second string is either the canonical engine name or the full error text. The " sqlite"
  // row shows that names are not trimmed: its message has two spaces, one from the prefix and one
  // from the input. The "Oracle" row shows that the message carries the lowercased name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MySQL", "mysql"},       {"MariaDB", "mysql"},   {"PG", "postgres"},     {"PostgreSQL", "postgres"},
      {"postgres", "postgres"}, {"SQLite3", "sqlite"},  {"sqlite", "sqlite"},   {"ES", "elasticsearch"},
      {"Elastic", "elasticsearch"}, {"ElasticSearch", "elasticsearch"},
      {" sqlite", "Unknown engine:  sqlite"},           {"Oracle", "Unknown engine: oracle"},
      {"", "Unknown engine: "},
  };
  for (const auto& [name, expected] : cases) {
    Result<Engine> engine = parse_engine(name);
    EXPECT_EQ(engine ? engine_name(*engine) : engine.error(), expected) << name;
  }
}

TEST(Connection, ReportsSqliteOpenFailures) {
  TempDir dir;
  EXPECT_EQ(open_error("   "), "Choose a SQLite database file.");
  EXPECT_EQ(open_error(""), "Choose a SQLite database file.");
  // The explicit length of 7 keeps the NUL and the "def" after it; without it the string would end
  // at "abc". The reported position counts from zero.
  EXPECT_EQ(open_error(std::string("abc\0def", 7)), "SQLite: nul byte found in provided data at position: 3");
  // SQLite can create a missing file but not the missing directories above it.
  EXPECT_EQ(open_error(dir.path() + "/no/such/dir/x.db"), "SQLite: unable to open database file");

  // A file that is no database opens, but the probe reads its header and
  // refuses it.
  std::string not_a_database = dir.path() + "/notes.db";
  FILE* file = std::fopen(not_a_database.c_str(), "w");
  std::fputs("this is plain text, long enough to fill a database header....................................", file);
  std::fclose(file);
  auto connection = open_sqlite(not_a_database);
  ASSERT_TRUE(connection);
  EXPECT_EQ(test_connection(*connection).error(), "The file is not a SQLite database.");
}

TEST(Connection, OpensAndNamesSqliteFiles) {
  TempDir dir;
  std::string path = dir.path() + "/shop.db";
  auto connection = open_sqlite(path);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(std::filesystem::exists(path));  // a missing file is created
  EXPECT_EQ(connection->engine(), Engine::Sqlite);
  EXPECT_TRUE(test_connection(*connection));
  EXPECT_EQ(current_database(*connection), "shop.db");
  EXPECT_EQ(current_database(*open_sqlite(":memory:")), "");

  // The path is used untrimmed: a leading space is part of the file name.
  std::filesystem::path previous = std::filesystem::current_path();
  // A relative name is needed to put the space first, hence the change of directory. The old one
  // is restored before the ASSERT, which could otherwise leave the test early and strand later
  // tests in a deleted directory.
  std::filesystem::current_path(dir.path());
  auto spaced = open_sqlite(" spaced.db");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/ spaced.db"));
}

TEST(Connection, SetsUpEverySqliteConnection) {
  TempDir dir;
  // URI file names are honoured: the query part is no part of the file name.
  std::string path = dir.path() + "/uri.db";
  auto connection = open_sqlite("file:" + path + "?cache=private");
  ASSERT_TRUE(connection);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(current_database(*connection), "uri.db");
  auto settings = query_rows(*connection, "SELECT * FROM pragma_busy_timeout, pragma_foreign_keys");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(to_json(*settings)["rows"], Json::parse(R"([{"foreign_keys":1,"timeout":5000}])"));
}

TEST(Connection, CountsTheRowsThisStatementChanged) {
  TempDir dir;
  auto connection = open_sqlite(dir.path() + "/counts.db");
  ASSERT_TRUE(connection);
  EXPECT_EQ(*execute_sql(*connection, "CREATE TABLE t (a INTEGER)"), 0u);
  EXPECT_EQ(*execute_sql(*connection, "INSERT INTO t VALUES (1), (2), (3)"), 3u);
  // Nothing changes rows here, whatever the previous statement left behind.
  EXPECT_EQ(*execute_sql(*connection, "CREATE TABLE u (b)"), 0u);
  // Of 1, 2 and 3 only the last two match, becoming 12 and 13.
  EXPECT_EQ(*execute_sql(*connection, "UPDATE t SET a = a + 10 WHERE a > 1"), 2u);
  // Counts add up over a script: one row inserted plus one deleted gives 2.
  EXPECT_EQ(*execute_sql(*connection, "INSERT INTO u VALUES (1); DELETE FROM t WHERE a = 1;"), 2u);
  EXPECT_EQ(*execute_sql(*connection, "-- nothing to run\n"), 0u);
  EXPECT_EQ(execute_sql(*connection, "INSERT INTO nowhere VALUES (1)").error(), "no such table: nowhere");
  auto rows = query_rows(*connection, "SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(rows);
  EXPECT_EQ(to_json(*rows)["rows"], Json::parse(R"([{"a":12},{"a":13}])"));
}

TEST(Connection, EnforcesForeignKeys) {
  TempDir dir;
  auto connection = open_sqlite(dir.path() + "/keys.db");
  ASSERT_TRUE(connection);
  ASSERT_TRUE(execute_sql(*connection,
                          "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                          "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id));"));
  // The parent table is empty, so 7 refers to nothing.
  EXPECT_EQ(execute_sql(*connection, "INSERT INTO child VALUES (7)").error(), "FOREIGN KEY constraint failed");
  // The key order (b, a) differs from the column order (a, b), so a result in declaration order
  // would fail.
  ASSERT_TRUE(execute_sql(*connection, "CREATE TABLE k (a, b, PRIMARY KEY (b, a))"));
  EXPECT_EQ(*primary_key_columns(*connection, "k"), (std::vector<std::string>{"b", "a"}));
}

TEST(Connection, RefusesSqlOnElasticsearchWithoutARequest) {
  auto client = std::make_unique<EsClient>();
  // Only this field is set, and it is what comes back as the database name.
  client->cluster_name = "logs-cluster";
  DbConnection connection(std::move(client));
  EXPECT_EQ(connection.engine(), Engine::Elasticsearch);
  EXPECT_EQ(current_database(connection), "logs-cluster");
  EXPECT_EQ(*primary_key_columns(connection, "any-index"), std::vector<std::string>{"_id"});
  EXPECT_EQ(execute_sql(connection, "DELETE FROM x").error(),
            "Writes are not supported for Elasticsearch in Quillbox v1.");
  EXPECT_EQ(query_rows(connection, "SELECT 1").error(),
            "Raw SQL is not supported on Elasticsearch. Use ES|QL in pro mode (FROM index | LIMIT 20).");
}

}  // namespace
}  // namespace qb
