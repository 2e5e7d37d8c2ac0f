#include "dialects/sqlite_dialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qb {
namespace {

// One database with the shapes the catalogue functions must handle: composite,
// INTEGER and TEXT primary keys, automatic, plain and expression indexes, a
// view, names that need quoting, a virtual table with its shadow tables and
// one whose module does not exist, blobs and a text that is not UTF-8.
constexpr const char* kFixtureSql = R"sql(
CREATE TABLE b (x);
CREATE TABLE A (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', note);
CREATE TABLE sqliteX (a);
CREATE TABLE sqlit (a);
CREATE TABLE pair (a, b, c, PRIMARY KEY (b, a));
CREATE INDEX pair_c ON pair (c);
CREATE TABLE tags (code TEXT PRIMARY KEY, label TEXT);
CREATE INDEX a_lower_name ON A (lower(name));
CREATE INDEX "a (mixed)" ON "A" (note COLLATE NOCASE, substr(name, instr(name, ',')) DESC, id);
CREATE VIEW v AS SELECT * FROM b;
CREATE TABLE "we""ird. name" (v);
CREATE VIRTUAL TABLE docs USING fts5(body);
INSERT INTO b VALUES (X'0102'), (X''), (NULL), (CAST(X'61FF62' AS TEXT));
INSERT INTO "we""ird. name" VALUES (1), (2);
ANALYZE;
PRAGMA writable_schema = ON;
INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql)
  VALUES ('table', 'ghost', 'ghost', 0, 'CREATE VIRTUAL TABLE ghost USING no_such_module(a)');
PRAGMA writable_schema = OFF;
)sql";

class SqliteEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qb-sqlite-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::string path = dir_ + "/fixture.db";
    {
      auto setup = sqlite_open(path);
      ASSERT_TRUE(setup) << setup.error();
      auto done = sqlite_execute(**setup, kFixtureSql);
      ASSERT_TRUE(done) << done.error();
    }
    // A fresh connection reads the schema with the hand-written entry.
    auto opened = sqlite_open(path);
    ASSERT_TRUE(opened) << opened.error();
    session_ = std::move(*opened);
  }
  void TearDown() override {
    session_.reset();
    std::filesystem::remove_all(dir_);
  }

  RowSet rows(const std::string& sql, const QueryOptions& options = {}) {
    Result<RowSet> result = sqlite_query_rows(*session_, sql, options);
    EXPECT_TRUE(result) << sql << ": " << result.error();
    return result ? *result : RowSet{};
  }
  std::string query_error(const std::string& sql, const QueryOptions& options = {}) {
    Result<RowSet> result = sqlite_query_rows(*session_, sql, options);
    return result ? "no error" : result.error();
  }

  std::string dir_;
  std::unique_ptr<SqliteSession> session_;
};

TEST_F(SqliteEngine, ListsUserTablesInByteOrderWithCounts) {
  auto tables = sqlite_tables_list(*session_);
  ASSERT_TRUE(tables) << tables.error();
  std::vector<std::string> names;
  for (const TableEntry& entry : *tables) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "docs", "docs_config", "docs_content", "docs_data",
                                             "docs_docsize", "docs_idx", "ghost", "pair", "sqlit", "tags",
                                             "we\"ird. name"}));
  EXPECT_EQ(to_json((*tables)[1]), Json::parse(R"({"auto_increment":null,"collation":"","comment":"",
      "data_free":0,"data_length":0,"engine":"sqlite","index_length":0,"name":"b","rows":4,"rows_approx":false})"));
  EXPECT_EQ((*tables)[8].rows, 0);    // ghost: its module is missing, so it cannot be counted
  EXPECT_EQ((*tables)[12].rows, 2);   // the quoted name is counted like any other

  auto info = sqlite_table_info(*session_, "pair");
  ASSERT_TRUE(info && info->has_value());
  EXPECT_EQ((*info)->name, "pair");
  auto wrong_case = sqlite_table_info(*session_, "a");
  ASSERT_TRUE(wrong_case);
  EXPECT_FALSE(wrong_case->has_value());
}

TEST_F(SqliteEngine, DescribesColumns) {
  auto columns = sqlite_table_columns(*session_, "A");
  ASSERT_TRUE(columns) << columns.error();
  Json expected = Json::parse(R"([
    {"collation":"","comment":"","default":null,"extra":"","field":"id","key":"PRI","null":"YES","privileges":"","type":"INTEGER"},
    {"collation":"","comment":"","default":"'x'","extra":"","field":"name","key":"","null":"NO","privileges":"","type":"TEXT"},
    {"collation":"","comment":"","default":null,"extra":"","field":"note","key":"","null":"YES","privileges":"","type":""}])");
  EXPECT_EQ(to_json_list(*columns), expected);

  auto pair = sqlite_table_columns(*session_, "pair");
  ASSERT_TRUE(pair);
  EXPECT_EQ((*pair)[0].key, "PRI");
  EXPECT_EQ((*pair)[1].key, "PRI");
  EXPECT_EQ((*pair)[2].key, "");
  EXPECT_EQ(*sqlite_table_primary_key(*session_, "pair"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*sqlite_table_primary_key(*session_, "b"), std::vector<std::string>{});
  EXPECT_TRUE(sqlite_table_columns(*session_, "missing")->empty());
  EXPECT_EQ(sqlite_table_columns(*session_, "we\"ird. name")->size(), 1u);
}

TEST_F(SqliteEngine, ListsIndexesWithThePrimaryKeyFirst) {
  auto pair = sqlite_table_indexes(*session_, "pair");
  ASSERT_TRUE(pair) << pair.error();
  ASSERT_EQ(pair->size(), 3u);
  EXPECT_EQ(to_json((*pair)[0]), Json::parse(R"({"columns":[{"column":"b","seq":1,"sub_part":null},
      {"column":"a","seq":2,"sub_part":null}],"name":"PRIMARY","type":"PK","unique":true})"));
  std::vector<std::string> others = {(*pair)[1].name, (*pair)[2].name};
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"pair_c", "sqlite_autoindex_pair_1"}));

  auto tags = sqlite_table_indexes(*session_, "tags");
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ(to_json((*tags)[1]), Json::parse(R"({"columns":[{"column":"code","seq":1,"sub_part":null}],
      "name":"sqlite_autoindex_tags_1","type":"INDEX","unique":true})"));

  // A key column on an expression is shown as the expression as written;
  // named columns keep their names.
  auto expression = sqlite_table_indexes(*session_, "A");
  ASSERT_TRUE(expression) << expression.error();
  std::map<std::string, Json> by_name;
  for (const IndexEntry& index : *expression) by_name[index.name] = to_json(index)["columns"];
  EXPECT_EQ(by_name["a_lower_name"], Json::parse(R"j([{"column":"lower(name)","seq":1,"sub_part":null}])j"));
  EXPECT_EQ(by_name["a (mixed)"], Json::parse(R"j([{"column":"note","seq":1,"sub_part":null},
      {"column":"substr(name, instr(name, ',')) DESC","seq":2,"sub_part":null},
      {"column":"id","seq":3,"sub_part":null}])j"));

  EXPECT_TRUE(sqlite_table_indexes(*session_, "missing")->empty());
  EXPECT_TRUE(sqlite_table_indexes(*session_, "we\"ird. name")->empty());
}

TEST_F(SqliteEngine, GivesCreateStatementsByExactName) {
  EXPECT_EQ(*sqlite_table_create_sql(*session_, "b"), "CREATE TABLE b (x)");
  EXPECT_EQ(*sqlite_table_create_sql(*session_, "we\"ird. name"), "CREATE TABLE \"we\"\"ird. name\" (v)");
  EXPECT_EQ(sqlite_table_create_sql(*session_, "B").error(), "Query returned no rows");
  EXPECT_EQ(sqlite_table_create_sql(*session_, "v").error(), "Query returned no rows");
  EXPECT_EQ(*sqlite_table_row_count(*session_, "we\"ird. name"), 2);
}

TEST_F(SqliteEngine, TypesCellsByStorageClass) {
  RowSet mixed = rows("SELECT 1, 'x', 1.5, NULL, X'0102', 1e999, -9223372036854775808");
  EXPECT_EQ(mixed.columns, (std::vector<std::string>{"1", "'x'", "1.5", "NULL", "X'0102'", "1e999",
                                                     "-9223372036854775808"}));
  ASSERT_EQ(mixed.rows.size(), 1u);
  EXPECT_EQ(dump_json(mixed.rows[0]),
            R"({"'x'":"x","-9223372036854775808":"-9223372036854775808","1":1,"1.5":1.5,"1e999":null,)"
            R"("NULL":null,"X'0102'":{"hex":"0102"}})");

  RowSet stored = rows("SELECT x FROM b");
  ASSERT_EQ(stored.rows.size(), 4u);
  EXPECT_EQ(stored.rows[0]["x"], (Json{{"hex", "0102"}}));
  EXPECT_EQ(stored.rows[1]["x"], (Json{{"hex", ""}}));
  EXPECT_TRUE(stored.rows[2]["x"].is_null());
  EXPECT_EQ(stored.rows[3]["x"], "a\uFFFDb");

  // A repeated name gets a distinct key, passing over a name in use.
  RowSet duplicate = rows("SELECT 1 AS a, 2 AS a, 3 AS \"a (2)\"");
  EXPECT_EQ(duplicate.columns, (std::vector<std::string>{"a", "a (3)", "a (2)"}));
  EXPECT_EQ(dump_json(duplicate.rows[0]), R"j({"a":1,"a (2)":3,"a (3)":2})j");
  RowSet ordered = rows("SELECT 1 AS b, 2 AS a");
  EXPECT_EQ(ordered.columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(dump_json(ordered.rows[0]), R"({"a":2,"b":1})");

  RowSet empty = rows("SELECT x FROM b WHERE 0");
  EXPECT_EQ(empty.columns, std::vector<std::string>{"x"});
  EXPECT_TRUE(empty.rows.empty());
  RowSet no_columns = rows("CREATE TABLE made_by_query (a)");
  EXPECT_TRUE(no_columns.columns.empty());
  EXPECT_TRUE(no_columns.rows.empty());
  EXPECT_EQ(rows("SELECT 1 AS only; SELECT 2").rows.size(), 1u);  // only the first statement runs
}

TEST_F(SqliteEngine, ReportsTheBindingsErrorTexts) {
  EXPECT_EQ(query_error("SELEC 1"), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
  EXPECT_EQ(query_error("SELECT * FROM nowhere"), "no such table: nowhere");
  EXPECT_EQ(query_error("SELECT ?, :a"), "Wrong number of parameters passed to query. Got 0, needed 2");
  EXPECT_EQ(query_error("SELECT * FROM ghost"), "no such module: no_such_module");
}

TEST_F(SqliteEngine, StopsAtTheRowCap) {
  QueryOptions capped;
  capped.max_rows = 2;
  EXPECT_EQ(rows("SELECT x FROM b", capped).rows.size(), 2u);
}

// Cells whose JSON text grows most against their raw bytes, or that sit at
// the longest forms of their kind: the byte budget counts rows by a bound
// read from the raw cells, and must stop at the same row as an exact count.
constexpr const char* kGrowingCells[] = {
    "'plain'",
    "''",
    "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'",  // multi-byte, one to one
    "CAST(X'0102031F0102031F0102031F0102031F' AS TEXT)",  // each byte as \u00XX
    "'\"\\\"\\'",  // quotes and backslashes, two each
    "CAST(X'61FF80E282C0AF' AS TEXT)",  // ill-formed parts as U+FFFD
    "CAST(X'610062' AS TEXT)",  // a NUL inside
    "X''",
    "X'00FF10'",
    "0",
    "9007199254740991",
    "9007199254740992",  // past the exact range: a text
    "-9223372036854775808",
    "-1.7976931348623157e308",
    "-2.2250738585072014e-308",
    "-0.00012345678901234567",
    "5e-324",
    "1e16",
    "NULL",
};

// The rows of `all` that a budget of `cap` bytes keeps, each row and the
// column list counted by the text the writer gives them.
std::size_t rows_within(const RowSet& all, std::size_t cap) {
  std::size_t used = 2;
  for (const std::string& name : all.columns) used += dump_json(Json(name)).size() + 1;
  std::size_t kept = 0;
  for (const Json& row : all.rows) {
    used += dump_json(row).size() + 1;
    if (used > cap) break;
    ++kept;
  }
  return kept;
}

// Reads `sql` under every budget from nothing to one byte past the whole
// result, and compares each page with the exact count's.
void expect_exact_stops(SqliteSession& session, const std::string& sql) {
  Result<RowSet> all = sqlite_query_rows(session, sql, {});
  ASSERT_TRUE(all) << all.error();
  std::size_t whole = 2;
  for (const std::string& name : all->columns) whole += dump_json(Json(name)).size() + 1;
  for (const Json& row : all->rows) whole += dump_json(row).size() + 1;
  for (std::size_t cap = 0; cap <= whole + 1; ++cap) {
    QueryOptions options;
    options.max_bytes = cap;
    Result<RowSet> page = sqlite_query_rows(session, sql, options);
    ASSERT_TRUE(page) << page.error();
    std::size_t expected = rows_within(*all, cap);
    ASSERT_EQ(page->rows.size(), expected) << sql << " under " << cap << " bytes";
    ASSERT_EQ(page->cut_at_byte_budget, expected < all->rows.size()) << sql << " under " << cap << " bytes";
    for (std::size_t index = 0; index < expected; ++index) ASSERT_EQ(page->rows[index], all->rows[index]);
  }
}

// Fills `cells` with one row per growing cell, under a key that needs
// escapes itself, and checks the budget on each cell alone (no cell beside
// it or row before it whose bound leaves room to spare) and on all rows.
void expect_exact_stops_on_growing_cells(SqliteSession& session) {
  std::string sql = "CREATE TABLE cells (id INTEGER PRIMARY KEY, \"k\xc3\xa9y \"\"\\\x01\" ANY);";
  for (const char* cell : kGrowingCells) sql += std::string("INSERT INTO cells VALUES (NULL, ") + cell + ");";
  auto made = sqlite_execute(session, sql);
  ASSERT_TRUE(made) << made.error();
  const std::string cell = "\"k\xc3\xa9y \"\"\\\x01\"";
  const std::size_t cases = std::size(kGrowingCells);
  for (std::size_t id = 1; id <= cases; ++id) {
    SCOPED_TRACE(kGrowingCells[id - 1]);
    const std::string where = " FROM cells WHERE id = " + std::to_string(id);
    expect_exact_stops(session, "SELECT " + cell + where);
    // Three of it: the commas between the cells count too.
    expect_exact_stops(session, "SELECT " + cell + ", " + cell + ", " + cell + where);
  }
  expect_exact_stops(session, "SELECT " + cell + " FROM cells ORDER BY id");
  expect_exact_stops(session, "SELECT * FROM cells ORDER BY id DESC");
}

TEST_F(SqliteEngine, TheByteBudgetStopsWhereAnExactCountWould) {
  expect_exact_stops_on_growing_cells(*session_);
}

// A file kept in UTF-16 hands its texts over converted to UTF-8, whose
// size differs from the stored one: the cells come out whole and counted
// by their UTF-8 size.
TEST_F(SqliteEngine, UtfSixteenTextsAreReadWholeAndCountedAsUtf8) {
  auto opened = sqlite_open(dir_ + "/utf16.db");
  ASSERT_TRUE(opened) << opened.error();
  SqliteSession& utf16 = **opened;
  auto set = sqlite_execute(utf16, "PRAGMA encoding = 'UTF-16le'");
  ASSERT_TRUE(set) << set.error();
  expect_exact_stops_on_growing_cells(utf16);
  Result<RowSet> read = sqlite_query_rows(utf16, "SELECT * FROM cells WHERE id = 3", {});
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->rows.size(), 1u);
  EXPECT_EQ(read->rows[0]["k\xc3\xa9y \"\\\x01"], "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  Result<RowSet> encoding = sqlite_query_rows(utf16, "PRAGMA encoding", {});
  ASSERT_TRUE(encoding) << encoding.error();
  EXPECT_EQ(encoding->rows.at(0)["encoding"], "UTF-16le");
}

TEST_F(SqliteEngine, RefusesWritesInReadOnlyRuns) {
  QueryOptions read_only;
  read_only.read_only = true;
  for (const char* sql : {"INSERT INTO b VALUES (1)", "DELETE FROM b", "PRAGMA user_version = 5",
                          "PRAGMA user_version(5)", "/* c */ PRAGMA main.application_id = 3", "PRAGMA journal_mode=WAL",
                          "CREATE TABLE t2 (a)", "WITH x AS (SELECT 1) INSERT INTO b SELECT * FROM x"}) {
    EXPECT_EQ(query_error(sql, read_only), kReadOnlyRefusal) << sql;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM b").rows[0]["n"], 4);
  EXPECT_EQ(rows("PRAGMA user_version").rows[0]["user_version"], 0);
  EXPECT_EQ(rows("PRAGMA application_id").rows[0]["application_id"], 0);
  for (const char* sql : {"SELECT * FROM b", "PRAGMA table_info(A)", "PRAGMA index_list(pair)",
                          "PRAGMA index_info(pair_c)", "PRAGMA user_version"}) {
    EXPECT_TRUE(sqlite_query_rows(*session_, sql, read_only)) << sql;
  }
}

// query_only holds for the whole read-only scope, also for the host's own
// catalogue reads, and the setting found before comes back afterwards.
TEST_F(SqliteEngine, ReadOnlyScopeSetsQueryOnlyAndRestoresIt) {
  auto query_only = [&]() { return rows("PRAGMA query_only").rows[0]["query_only"]; };
  for (int before : {0, 1}) {
    ASSERT_TRUE(sqlite_execute(*session_, "PRAGMA query_only = " + std::to_string(before)));
    Status scoped = sqlite_within_read_only(*session_, [&]() -> Status {
      EXPECT_EQ(query_only(), 1);
      // Nested scopes leave the setting to the outermost one.
      EXPECT_TRUE(sqlite_within_read_only(*session_, [&]() -> Status { return {}; }));
      EXPECT_EQ(query_only(), 1);
      EXPECT_FALSE(sqlite_execute(*session_, "DELETE FROM b"));
      EXPECT_EQ(query_error("INSERT INTO b VALUES (1)", {}), kReadOnlyRefusal);
      return {};
    });
    EXPECT_TRUE(scoped) << scoped.error();
    EXPECT_EQ(query_only(), before);
  }
  ASSERT_TRUE(sqlite_execute(*session_, "PRAGMA query_only = 0"));
  EXPECT_TRUE(sqlite_execute(*session_, "DELETE FROM b"));
}

// The connection refuses the two-argument fts3_tokenizer (a native pointer
// from SQL) and hands out no library address from the one-argument form.
TEST_F(SqliteEngine, Fts3TokenizerTakesAndGivesNoPointers) {
  EXPECT_EQ(query_error("SELECT fts3_tokenizer('evil', x'4141414141414141')", {}), "fts3tokenize disabled");
  EXPECT_EQ(rows("SELECT fts3_tokenizer('simple') IS NULL AS hidden").rows[0]["hidden"], 1);
}

}  // namespace
}  // namespace qb
