// The table list, the structure view and table browsing on a SQLite file
// made by the test, through the transport.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "common/json_writer.h"
#include "common/text.h"
#include "dialects/sqlite_dialect.h"
#include "handlers/browse.h"
#include "handlers/tables.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

// The unit is chosen before rounding: 1048575 bytes is one short of a megabyte, so it stays in KB
// and rounds up to 1024.0 KB. 1280 bytes is exactly 1.25 KB and is expected as 1.2, not 1.3.
// Negative sizes stay in bytes.
TEST(Labels, FormatSizeAtTheUnitSteps) {
  const std::int64_t kb = 1024;
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},
      {1536, "1.5 KB"},
      {2048, "2.0 KB"},
      {16384, "16.0 KB"},
      {1048575, "1024.0 KB"},
      {kb * kb, "1.0 MB"},
      {kb * kb * kb * kb, "1.0 TB"},
      {kb * kb * kb * kb * kb, "1.0 PB"},
  };
  for (const auto& [bytes, label] : cases) EXPECT_EQ(format_size(bytes), label) << bytes;
}

// The window's toolkit sets the process locale from the desktop, so the
// labels must not follow a locale whose decimal mark is a comma.
TEST(Labels, FormatSizeIgnoresTheNumericLocale) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qb-locale-" + uuid_v4());
  std::filesystem::create_directories(folder);
  std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // A non-zero exit, whether localedef is absent or cannot build the locale, leads to the skip
  // below instead of a failure.
  bool built = std::system(command.c_str()) == 0;
  // LOCPATH makes setlocale look in the scratch folder, so the locale need not be installed on the
  // system.
  setenv("LOCPATH", folder.c_str(), 1);
  bool comma_locale = built && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  std::string label = format_size(1536);
  // The locale, the variable and the folder are put back before the skip or the check, since both
  // are process-wide or on disk and later tests would otherwise run with a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
  if (!comma_locale) GTEST_SKIP() << "no locale with a decimal comma can be built here";
  EXPECT_EQ(label, "1.5 KB");
}

// The smallest 64-bit integer is among the cases because its magnitude, 9223372036854775808, does
// not fit a signed 64-bit value, so plain negation before grouping would overflow. The minus sign
// takes no part in the grouping: -1234 becomes -1'234.
TEST(Labels, FormatCountGroupsDigits) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1'000"}, {1234567, "1'234'567"}, {-1234, "-1'234"},
      {std::numeric_limits<std::int64_t>::min(), "-9'223'372'036'854'775'808"},
  };
  for (const auto& [count, label] : cases) EXPECT_EQ(format_count(count), label) << count;
}

// A prefix needs three names that share it with the same case: ab_ and AB_ have two names each, so
// neither counts. The part before the underscore must hold 1 to 16 characters, and the prefix with
// more names wins, as x_ with four does over wp_ with three.
TEST(Labels, PickTablePrefixNeedsThreeNames) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(pick_table_prefix(Names{"app_users", "app_orders", "app_items"}), "app_");
  EXPECT_EQ(pick_table_prefix(Names{"app_users", "app_orders", "misc"}), "");
  EXPECT_EQ(pick_table_prefix(Names{"ab_x", "AB_y", "ab_z", "AB_w"}), "");
  EXPECT_EQ(pick_table_prefix(Names{"_a", "_b", "_c"}), "");
  std::string sixteen(16, 'p');
  std::string seventeen(17, 'p');
  EXPECT_EQ(pick_table_prefix(Names{sixteen + "_a", sixteen + "_b", sixteen + "_c"}), sixteen + "_");
  EXPECT_EQ(pick_table_prefix(Names{seventeen + "_a", seventeen + "_b", seventeen + "_c"}), "");
  EXPECT_EQ(pick_table_prefix(Names{"wp_a", "wp_b", "wp_c", "x_a", "x_b", "x_c", "x_d"}), "x_");
}

TEST(Labels, DisplayLabelsOfAnEntry) {
  // The size is the data and index lengths added up, here 16384 + 0, while the free space gets a
  // label of its own. The tilde marks a row count that is flagged as approximate.
  Json entry = with_display_labels(Json{{"data_length", 16384}, {"index_length", 0}, {"data_free", 2048},
                                        {"rows", 1234567}, {"rows_approx", true}});
  EXPECT_EQ(entry["size_bytes"], 16384);
  EXPECT_EQ(entry["size_label"], "16.0 KB");
  EXPECT_EQ(entry["data_free_label"], "2.0 KB");
  EXPECT_EQ(entry["rows_label"], "~1'234'567");
  // Values of the wrong type are not converted: the string "12" counts as size 0, and the string
  // "true" does not make the row count approximate. A missing data_free gives a dash instead of 0
  // B.
  Json odd = with_display_labels(Json{{"data_length", "12"}, {"rows", 5}, {"rows_approx", "true"}});
  EXPECT_EQ(odd["size_bytes"], 0);
  EXPECT_EQ(odd["data_free_label"], "\u2014");
  EXPECT_EQ(odd["rows_label"], "5");
}

// The tables cover three kinds of key: an integer key, a composite key and a text key. The tests
// below rely on the exact row counts and values set up here, so a change to one insert moves many
// expected totals.
class TableActionsTest : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    exec("CREATE TABLE app_users (id INTEGER PRIMARY KEY, name TEXT, note TEXT, avatar BLOB)");
    // The key order (b, a) is the reverse of the column order, so a test can tell whether key
    // columns are reported in key order or in table order.
    exec("CREATE TABLE app_orders (a INTEGER, b TEXT, c REAL DEFAULT 'x', PRIMARY KEY (b, a))");
    exec("CREATE TABLE app_tags (code TEXT PRIMARY KEY NOT NULL, label TEXT)");
    exec("CREATE INDEX orders_by_c ON app_orders (c)");
    exec("CREATE VIEW recent AS SELECT * FROM app_users");
    // Makes ids 1 to 120, with each of the three notes on 40 rows. 'user_id here' and 'userXid'
    // differ only where an unescaped underscore would match any character, and '50% off' does the
    // same service for the percent sign.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
         "INSERT INTO app_users (id, name, note) SELECT i, 'user' || i, CASE i % 3 WHEN 0 THEN 'user_id here' "
         "WHEN 1 THEN '50% off' ELSE 'userXid' END FROM n");
    // The gap up to id 200 makes this row easy to spot as the last by id; its quote and backslash
    // must survive both the SQL text and the search.
    exec("INSERT INTO app_users (id, name, note) VALUES (200, 'O''Brien', 'back\\slash')");
  }
};

// The view is not counted among the three tables, and the total of 121 is the 120 generated rows
// plus id 200, with the other two tables empty.
TEST_F(TableActionsTest, TableListWithLabelsTotalsAndPrefix) {
  Json list = data_of("tables_list");
  EXPECT_EQ(list["database"], "fixture.db");
  EXPECT_EQ(list["table_count"], 3);
  EXPECT_EQ(list["prefix"], "app_");
  EXPECT_EQ(list["total_rows"], 121);
  EXPECT_EQ(list["total_rows_label"], "121");
  EXPECT_EQ(list["total_size_label"], "0 B");
  ASSERT_EQ(list["tables"].size(), 3u);
  Json first = list["tables"][0];
  EXPECT_EQ(first["name"], "app_orders");
  EXPECT_EQ(list["tables"][2]["name"], "app_users");
  EXPECT_EQ(list["tables"][2]["rows_label"], "121");
  EXPECT_EQ(first["data_free_label"], "\u2014");
  // Pins the number of fields in an entry, so a field added to or lost from the list shows up
  // here.
  EXPECT_EQ(first.size(), 14u);
}

TEST_F(TableActionsTest, StructureOfCompositeAndTextKeys) {
  Json orders = data_of("table_structure", {{"table", "app_orders"}});
  EXPECT_EQ(orders["table"], "app_orders");
  ASSERT_EQ(orders["columns"].size(), 3u);
  EXPECT_EQ(orders["columns"][0]["key"], "PRI");
  // The default is reported as its SQL text, quotes included, and not as the value it evaluates
  // to.
  EXPECT_EQ(orders["columns"][2]["default"], "'x'");
  EXPECT_EQ(orders["indexes"][0]["name"], "PRIMARY");
  // The index lists b before a, following the PRIMARY KEY clause, although a is declared first in
  // the table.
  EXPECT_EQ(orders["indexes"][0]["columns"][0]["column"], "b");
  EXPECT_EQ(orders["indexes"][0]["columns"][1]["column"], "a");
  EXPECT_NE(orders["create_sql"].get<std::string>().find("CREATE TABLE app_orders"), std::string::npos);
  EXPECT_EQ(orders["meta"]["rows_label"], "0");
  EXPECT_EQ(orders["meta"]["size_label"], "0 B");

  Json tags = data_of("table_structure", {{"table", "app_tags"}});
  EXPECT_EQ(tags["columns"][0]["null"], "NO");
  // SQLite backs a TEXT primary key with a unique index of its own making; the loop looks for it
  // at any position, as its name and place are not what matters.
  bool automatic_index = false;
  for (const Json& index : tags["indexes"]) automatic_index |= index["type"] == "INDEX" && index["unique"] == true;
  EXPECT_TRUE(automatic_index);

  // The name must match exactly, case included: App_Users is refused although SQLite itself would
  // resolve it to app_users in a query.
  EXPECT_EQ(rejection("table_structure", {{"table", "app users"}}), "Query returned no rows");
  EXPECT_EQ(rejection("table_structure", {{"table", "App_Users"}}), "Query returned no rows");
}

TEST_F(TableActionsTest, StructureMetaIsTheListedEntryOfThatTableAlone) {
  // SQLite's own sqlite_sequence has a structure but no entry in the list.
  exec("CREATE TABLE counted (id INTEGER PRIMARY KEY AUTOINCREMENT)");
  // A null row count stands for a table whose structure can be read but whose meta must be null.
  const std::pair<const char*, Json> cases[] = {
      {"app_users", 121}, {"app_orders", 0}, {"sqlite_sequence", nullptr}};
  for (const auto& [table, rows] : cases) {
    Json meta = data_of("table_structure", {{"table", table}})["meta"];
    if (rows.is_null()) {
      EXPECT_TRUE(meta.is_null()) << table;
      continue;
    }
    EXPECT_EQ(meta["name"], table);
    EXPECT_EQ(meta["rows"], rows) << table;
    EXPECT_EQ(meta["rows_label"], std::to_string(rows.get<int>())) << table;
  }
}

// The totals are kept between pages, and every change of the file shows at
// once: another program's commit, this connection's writes, a table
// dropped and made again, and rows taken back by a rollback.
TEST_F(TableActionsTest, BrowseTotalsFollowEveryChangeOfTheFile) {
  // Returns the total of a plain page and of a search for O'B, so each step below checks both
  // counts together. Page 2 is asked for even when the search has a single match, because the
  // total must not depend on the page holding rows.
  auto totals = [&]() {
    Json plain = data_of("table_browse", {{"table", "app_users"}, {"page", 2}, {"per_page", 10}});
    Json found = data_of("table_browse", {{"table", "app_users"}, {"page", 2}, {"per_page", 10}, {"search", "O'B"}});
    return std::make_pair(plain["total"], found["total"]);
  };
  EXPECT_EQ(totals(), std::make_pair(Json(121), Json(1)));
  // The repeated call, with nothing changed in between, must give the same numbers when kept
  // totals are used.
  EXPECT_EQ(totals(), std::make_pair(Json(121), Json(1)));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "INSERT INTO app_users (id, name) VALUES (300, 'O''Brian')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // The new row counts in both totals, as O'Brian matches the search as well as O'Brien does.
  EXPECT_EQ(totals(), std::make_pair(Json(122), Json(2)));

  set_edit_mode(true);
  ASSERT_EQ(data_of("sql_run", {{"sql", "DELETE FROM app_users WHERE id = 300"}})["affected_rows"], 1);
  EXPECT_EQ(totals(), std::make_pair(Json(121), Json(1)));

  // This row has no name, so it can only move the plain total, which is why the next two checks
  // look at the first number alone.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; INSERT INTO app_users (id) VALUES (301);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(totals().first, 121) << "another program's open transaction is not seen";
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(totals().first, 122);
  sqlite3_close(other);

  data_of("sql_run", {{"sql", "BEGIN"}});
  data_of("sql_run", {{"sql", "INSERT INTO app_users (id, name) VALUES (302, 'O''Bx')"}});
  // This connection sees its own uncommitted row, so the totals rise to 123 and 2. A total kept
  // during the transaction must not outlive the rollback, after which they are 122 and 1 again.
  EXPECT_EQ(totals(), std::make_pair(Json(123), Json(2)));
  data_of("sql_run", {{"sql", "ROLLBACK"}});
  EXPECT_EQ(totals(), std::make_pair(Json(122), Json(1)));

  data_of("sql_run", {{"sql", "DROP TABLE app_users"}});
  data_of("sql_run", {{"sql", "CREATE TABLE app_users (id INTEGER PRIMARY KEY, name TEXT)"}});
  // The new table has the old name but no rows and no note column, so neither the old counts nor
  // the old list of searched columns may be reused.
  EXPECT_EQ(totals(), std::make_pair(Json(0), Json(0)));
}

// The key a page names is kept with the counts, and follows the table's
// definition whoever changes it.
TEST_F(TableActionsTest, BrowseKeyFollowsEveryChangeOfTheTable) {
  // Asks for the first page and keeps only the key columns; calling it twice before the first
  // change lets the second answer come from what was kept.
  auto key = [&]() { return data_of("table_browse", {{"table", "app_users"}, {"page", 1}})["pk_columns"]; };
  EXPECT_EQ(key(), Json::array({"id"}));
  EXPECT_EQ(key(), Json::array({"id"}));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
  // The column id survives but now stands second in the key, so a stale answer would still name a
  // real column and only the comparison with the full list reveals it.
  ASSERT_EQ(sqlite3_exec(other, "DROP TABLE app_users; CREATE TABLE app_users (name TEXT, id INTEGER, "
                                "PRIMARY KEY (name, id))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(key(), Json::array({"name", "id"})) << "another program's change";

  set_edit_mode(true);
  data_of("sql_run", {{"sql", "DROP TABLE app_users"}});
  data_of("sql_run", {{"sql", "CREATE TABLE app_users (code TEXT PRIMARY KEY, id INTEGER)"}});
  EXPECT_EQ(key(), Json::array({"code"})) << "this connection's change";
}

// A sorted page may be sorted in memory; the rows are the same, and a
// temporary table the user made is never dropped for it.
TEST_F(TableActionsTest, SortedPagesKeepTemporaryTablesAndTheStoreSetting) {
  // Reads page 3 of 7 rows, which starts at offset 14, and returns the ids in the order of the
  // rows.
  auto page_ids = [&](const char* order) {
    Json page = data_of("table_browse", {{"table", "app_users"}, {"page", 3}, {"per_page", 7}, {"order_by", "name"},
                                         {"order", order}});
    std::vector<std::int64_t> ids;
    for (const Json& row : page["rows"]) ids.push_back(row["id"].get<std::int64_t>());
    return ids;
  };
  // Names sort as text and the capital O comes first: O'Brien, user1, user10, user100 to user109
  // and user11 fill offsets 0 to 13, so offset 14 is user110.
  const std::vector<std::int64_t> ascending = {110, 111, 112, 113, 114, 115, 116};
  EXPECT_EQ(page_ids("asc"), ascending);
  // The setting must be back at 0, its default, once the sorted page has been read.
  EXPECT_EQ(scalar("PRAGMA temp_store"), 0);
  set_edit_mode(true);
  // SQLite drops all temporary tables when temp_store changes, so this table would be gone if a
  // later sorted page switched the setting while it exists.
  data_of("sql_run", {{"sql", "CREATE TEMP TABLE scratch AS SELECT 1 AS x"}});
  EXPECT_EQ(page_ids("asc"), ascending);
  // Downward, user99 to user90, user9 and user89 to user87 take the first 14 places, which leaves
  // user86 at offset 14.
  EXPECT_EQ(page_ids("desc"), (std::vector<std::int64_t>{86, 85, 84, 83, 82, 81, 80}));
  EXPECT_EQ(data_of("sql_run", {{"sql", "SELECT x FROM temp.scratch"}})["rows"][0]["x"], 1);
}

// Page and page size may arrive as numbers or as strings. Values below 1 become 1, a page size
// above 200 becomes 200, and the string "2.5" is no whole number and gives page 1. The reported
// SQL shows the clamped values: page 3 of 50 rows has offset 100.
TEST_F(TableActionsTest, BrowseClampsPagingAndReportsTheQuery) {
  struct Case {
    Json page, per_page;
    std::int64_t expected_page, expected_per_page;
    const char* sql;
  };
  const Case cases[] = {
      {3, 50, 3, 50, "SELECT * FROM \"app_users\" LIMIT 50 OFFSET 100"},
      {"0", "0", 1, 1, "SELECT * FROM \"app_users\" LIMIT 1 OFFSET 0"},
      {-3, -5, 1, 1, "SELECT * FROM \"app_users\" LIMIT 1 OFFSET 0"},
      {"2.5", 500, 1, 200, "SELECT * FROM \"app_users\" LIMIT 200 OFFSET 0"},
  };
  for (const Case& c : cases) {
    Json page = data_of("table_browse", {{"table", "app_users"}, {"page", c.page}, {"per_page", c.per_page}});
    EXPECT_EQ(page["page"], c.expected_page);
    EXPECT_EQ(page["per_page"], c.expected_per_page);
    EXPECT_EQ(page["sql"], c.sql);
    EXPECT_EQ(page["total"], 121);
    EXPECT_EQ(page["mode"], "offset");
    EXPECT_EQ(page["pk_columns"], Json::array({"id"}));
    EXPECT_EQ(page["approx_jump"], false);
    EXPECT_EQ(page["ok"], true);
  }
  Json last = data_of("table_browse", {{"table", "app_users"}, {"page", 3}, {"per_page", 50}});
  // Two full pages take 100 of the 121 rows, which leaves 21.
  EXPECT_EQ(last["rows"].size(), 21u);
  EXPECT_EQ(last["has_more"], false);
  // has_more follows from the page being full, not from the total: all 121 rows are on this page,
  // yet a next page is offered and would be empty.
  Json exact = data_of("table_browse", {{"table", "app_users"}, {"page", 1}, {"per_page", 121}});
  EXPECT_EQ(exact["has_more"], true) << "a full page may have a successor";
  // The largest 64-bit page times 50 does not fit a 64-bit offset; the answer must be an empty
  // page and not rows from a wrapped offset.
  Json far = data_of("table_browse", {{"table", "app_users"}, {"page", "9223372036854775807"}, {"per_page", 50}});
  EXPECT_TRUE(far["rows"].empty());
  EXPECT_EQ(data_of("table_browse", {{"table", "app_orders"}})["pk_columns"], Json::array({"b", "a"}));
}

// Only the word desc, in any case, sorts downward. Everything else, including the word with a
// space before it and the empty string, falls back to ascending without an error.
TEST_F(TableActionsTest, BrowseSortDirection) {
  for (const char* order : {"DESC", "Desc", "desc"}) {
    Json page = data_of("table_browse", {{"table", "app_users"}, {"order_by", "id"}, {"order", order}});
    EXPECT_EQ(page["rows"][0]["id"], 200) << order;
    EXPECT_NE(page["sql"].get<std::string>().find("ORDER BY \"id\" DESC"), std::string::npos);
  }
  for (const char* order : {"descending", " desc", ""}) {
    Json page = data_of("table_browse", {{"table", "app_users"}, {"order_by", "id"}, {"order", order}});
    EXPECT_EQ(page["rows"][0]["id"], 1) << order;
  }
  // The length 3 is given so that the NUL byte stays in the name; without it the string would end
  // at id, which is a valid column.
  EXPECT_EQ(rejection("table_browse", {{"table", "app_users"}, {"order_by", std::string("id\0", 3)}}),
            "Invalid identifier.");
  // A name that starts with a digit passes the identifier check, so the message is SQLite's own
  // about the missing table.
  EXPECT_EQ(rejection("table_browse", {{"table", "2024_sales"}}), "no such table: 2024_sales");
}

TEST_F(TableActionsTest, BrowseSearchMatchesWildcardsAndQuotesLiterally) {
  struct Case {
    const char* term;
    std::int64_t total;
  };
  // USER1 shows that case is ignored: user1, user10 to user19 and user100 to user120 make 1 + 10 +
  // 21 = 32 rows.
  const Case cases[] = {
      {"user_id", 40},   // the underscore is no wildcard: userXid does not match
      {"50%", 40},       // the percent sign is literal
      {"O'Brien", 1},    {"back\\slash", 1}, {"!", 0}, {"USER1", 32},
  };
  for (const Case& c : cases) {
    // With 200 rows per page every match fits on one page, so the number of rows can be compared
    // with the total.
    Json page = data_of("table_browse", {{"table", "app_users"}, {"search", c.term}, {"per_page", 200}});
    EXPECT_EQ(page["mode"], "search") << c.term;
    EXPECT_EQ(page["search"], c.term);
    EXPECT_EQ(page["total"], c.total) << c.term << ": " << page["sql"];
    EXPECT_EQ(page["rows"].size(), static_cast<std::size_t>(c.total));
  }
  Json page = data_of("table_browse", {{"table", "app_users"}, {"search", "x"}});
  std::string sql = page["sql"];
  EXPECT_EQ(sql.find("avatar"), std::string::npos) << "blob columns are not searched";
  EXPECT_NE(sql.find("ESCAPE"), std::string::npos);

  // A term of blanks only is trimmed to nothing and gives the plain page, not a search that
  // matches every value with spaces.
  Json blank = data_of("table_browse", {{"table", "app_users"}, {"search", "   "}});
  EXPECT_EQ(blank["mode"], "offset");
  EXPECT_EQ(blank["search"], "");
  std::string long_term(150, 'a');
  EXPECT_EQ(data_of("table_browse", {{"table", "app_users"}, {"search", long_term}})["search"], std::string(100, 'a'));
  // The term is limited to 100 bytes. Here 99 letters are followed by a two-byte character, so a
  // cut at 100 would split it; the whole character goes and 99 bytes remain.
  std::string split = std::string(99, 'a') + "\xc3\xa9";
  EXPECT_EQ(data_of("table_browse", {{"table", "app_users"}, {"search", split}})["search"], std::string(99, 'a'));
}

TEST_F(TableActionsTest, BrowseSearchSkipsBinaryColumnsAndStopsAtForty) {
  exec("CREATE TABLE blobs (data BLOB, shape GEOMETRY)");
  // With no column left to search, the reply is empty and carries no SQL and no elapsed time, as
  // no query is run for it.
  Json empty = data_of("table_browse", {{"table", "blobs"}, {"search", "x"}});
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["sql"], "");
  EXPECT_EQ(empty["elapsed_ms"], 0.0);
  EXPECT_TRUE(empty["rows"].empty());

  std::string columns;
  // Builds the list c1 TEXT, c2 TEXT up to c45 TEXT.
  for (int index = 1; index <= 45; ++index) columns += (index > 1 ? ", c" : "c") + std::to_string(index) + " TEXT";
  exec("CREATE TABLE wide (" + columns + ")");
  exec("INSERT INTO wide (c45) VALUES ('needle')");
  exec("INSERT INTO wide (c40) VALUES ('needle')");
  Json page = data_of("table_browse", {{"table", "wide"}, {"search", "needle"}});
  // One needle is in c45, past the fortieth column, and the other in c40, the last one searched,
  // so exactly one row is found.
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["sql"].get<std::string>().find("c41"), std::string::npos);
  EXPECT_TRUE(page["pk_columns"].empty());

  // Spaces in the table and column names check that both are quoted in the search query.
  exec("CREATE TABLE \"odd col\" (\"my col\" TEXT)");
  exec("INSERT INTO \"odd col\" VALUES ('a needle')");
  EXPECT_EQ(data_of("table_browse", {{"table", "odd col"}, {"search", "needle"}})["total"], 1);
  EXPECT_EQ(rejection("table_browse", {{"table", "nope"}}), "no such table: nope");
}

// Paging forward through a sorted table goes on from where the page before
// ended; every page holds exactly the rows the plain query with its offset
// gives, with ties, NULLs and values of every kind, in both directions, while
// searching, and after another program changes the table between two pages.
TEST_F(TableActionsTest, SortedPagesGoingForwardHoldTheRowsOfTheirOffset) {
  // The column v has no declared type, so SQLite stores each value in the class it was given and
  // one sort has to order NULLs, numbers, texts and blobs together.
  exec("CREATE TABLE mixed (id INTEGER PRIMARY KEY, v, note TEXT)");
  // As 7 and 61 share no factor, i * 7 % 61 + 1 gives each id from 1 to 61 once but out of order:
  // i = 1 gives 8 and i = 61 gives 1. Rows with equal v are thus not inserted in id order.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 61) "
       "INSERT INTO mixed SELECT i * 7 % 61 + 1, CASE i % 7 WHEN 0 THEN NULL WHEN 1 THEN i % 4 WHEN 2 THEN 0.5 * (i % 5) "
       "WHEN 3 THEN 'it''s ' || (i % 3) WHEN 4 THEN x'00ff' WHEN 5 THEN 2 ELSE 'b' END, "
       "CASE WHEN i % 2 = 0 THEN 'even' ELSE 'odd' END FROM n");
  // A real column called rowid hides SQLite's row number under that name, so the tie-break has to
  // reach it by another name, such as _rowid_ in the expected query.
  exec("CREATE TABLE shadowed (rowid TEXT, v INTEGER)");
  exec("INSERT INTO shadowed VALUES ('x', 3), ('y', 1), ('z', 3), ('w', 1), ('v', 2), ('u', 3)");
  // This table has no row number at all, which leaves the primary key to break ties.
  exec("CREATE TABLE keyed (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID");
  exec("INSERT INTO keyed VALUES ('a', 2), ('b', 1), ('c', 2), ('d', 1), ('e', 2)");

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
  // The rows as the plain query orders them, the rowid breaking ties.
  auto expected = [&](const std::string& sql) {
    // Runs on the second connection, straight through SQLite, so the expected order owes nothing
    // to the code under test. The lambda captures nothing because it has to serve as a C callback;
    // the vector reaches it through the void pointer.
    std::vector<std::string> ids;
    sqlite3_exec(other, sql.c_str(), [](void* out, int, char** values, char**) {
      static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "NULL");
      return 0;
    }, &ids, nullptr);
    return ids;
  };
  // Reads the pages in order from 1 and joins their ids. The optional callback runs before each
  // page is asked for, which lets a test change the table at a chosen point.
  auto walk = [&](const std::string& table, const std::string& id, const char* order, const std::string& search,
                  int per_page, std::function<void(int)> between = {}) {
    std::vector<std::string> ids;
    for (int page = 1;; ++page) {
      if (between) between(page);
      Json reply = data_of("table_browse", {{"table", table}, {"page", page}, {"per_page", per_page},
                                            {"order_by", "v"}, {"order", order}, {"search", search}});
      for (const Json& row : reply["rows"]) {
        EXPECT_EQ(row.size(), reply["columns"].size()) << "only the table's own columns";
        // Strings are taken bare and other values in their JSON form, to match the texts SQLite
        // hands to the callback above.
        ids.push_back(row[id].is_string() ? row[id].get<std::string>() : row[id].dump());
      }
      // When the last page is full, one more empty page follows: the six rows of shadowed at 2 per
      // page end with page 4.
      if (!reply["has_more"].get<bool>()) break;
    }
    return ids;
  };

  for (const char* order : {"asc", "desc"}) {
    // The tie-break runs in the same direction as the sort, so the descending order is the exact
    // reverse of the ascending one.
    const std::string dir = std::string(order) == "asc" ? " ASC" : " DESC";
    EXPECT_EQ(walk("mixed", "id", order, "", 5), expected("SELECT id FROM mixed ORDER BY v" + dir + ", rowid" + dir))
        << order;
    EXPECT_EQ(walk("mixed", "id", order, "odd", 4),
              expected("SELECT id FROM mixed WHERE note LIKE '%odd%' ORDER BY v" + dir + ", rowid" + dir))
        << order << " while searching";
    EXPECT_EQ(walk("shadowed", "rowid", order, "", 2),
              expected("SELECT rowid FROM shadowed ORDER BY v" + dir + ", _rowid_" + dir))
        << order << " with a column named rowid";
    EXPECT_EQ(walk("keyed", "k", order, "", 2), expected("SELECT k FROM keyed ORDER BY v" + dir + ", k" + dir))
        << order << " without a rowid";
  }

  // Another program's change between pages 3 and 4: page 4 is read afresh.
  std::vector<std::string> before_change = walk("mixed", "id", "asc", "", 5, [&](int page) {
    // The value -1 sorts right after the eight NULLs, so the new row lands inside the pages
    // already read and pushes every later row one place on.
    if (page == 4) {
      ASSERT_EQ(sqlite3_exec(other, "INSERT INTO mixed VALUES (100, -1, 'new')", nullptr, nullptr, nullptr), SQLITE_OK);
    }
  });
  std::vector<std::string> after = expected("SELECT id FROM mixed ORDER BY v ASC, rowid ASC");
  // Guards the iterators below, which step 15 places into the vector.
  ASSERT_GE(before_change.size(), 20u);
  // Pages 1 to 3 gave 15 ids from the old order. From there on the ids must equal the new order
  // from offset 15, which repeats the row that had closed page 3.
  EXPECT_EQ(std::vector<std::string>(before_change.begin() + 15, before_change.end()),
            std::vector<std::string>(after.begin() + 15, after.end()));
  sqlite3_close(other);
}

// A page continued from the page before holds exactly the rows of its
// offset whatever the last row's sort value is: texts with NUL bytes or not
// valid UTF-8, infinities, -0.0, blobs, a column of mixed storage classes,
// a NOCASE column and integers past 2^53, NULL among them all.
TEST_F(TableActionsTest, ContinuedPagesHoldTheRowsOfTheirOffsetWhateverTheValues) {
  exec("CREATE TABLE hard (id INTEGER PRIMARY KEY, t TEXT, r REAL, b BLOB, v, n TEXT COLLATE NOCASE, i INTEGER)");
  // The cycles of different lengths mix the values across 300 rows. 9e999 is too large for a
  // double and becomes infinity, and the casts from hex make texts with NUL bytes or invalid
  // UTF-8. 9007199254740993 is 2^53 + 1, which a double would round to its neighbour
  // 9007199254740992, so a sort value passed on as a double would land in the wrong place.
  exec("WITH RECURSIVE k(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM k WHERE x < 299) "
       "INSERT INTO hard SELECT x + 1, "
       "CASE x % 6 WHEN 0 THEN CAST(x'610062' AS TEXT) WHEN 1 THEN CAST(x'6100' AS TEXT) WHEN 2 THEN 'a' "
       "  WHEN 3 THEN CAST(x'61ff62' AS TEXT) WHEN 4 THEN NULL ELSE CAST(x'00' AS TEXT) END, "
       "CASE x % 7 WHEN 0 THEN 9e999 WHEN 1 THEN -9e999 WHEN 2 THEN -0.0 WHEN 3 THEN 0.0 WHEN 4 THEN NULL "
       "  WHEN 5 THEN 4.9e-324 ELSE 2.5 END, "
       "CASE x % 5 WHEN 0 THEN x'' WHEN 1 THEN x'00' WHEN 2 THEN x'0000' WHEN 3 THEN NULL ELSE x'ff' END, "
       "CASE x % 11 WHEN 0 THEN 1 WHEN 1 THEN 1.0 WHEN 2 THEN '1' WHEN 3 THEN x'31' WHEN 4 THEN NULL "
       "  WHEN 5 THEN 9e999 WHEN 6 THEN CAST(x'310032' AS TEXT) WHEN 7 THEN -9223372036854775808 "
       "  WHEN 8 THEN 9007199254740993 WHEN 9 THEN -0.0 ELSE 'B' END, "
       "CASE x % 4 WHEN 0 THEN 'abc' WHEN 1 THEN 'ABC' WHEN 2 THEN 'Abd' ELSE 'abD' END, "
       "CASE x % 5 WHEN 0 THEN 9223372036854775807 WHEN 1 THEN 9007199254740993 WHEN 2 THEN 9007199254740992 "
       "  WHEN 3 THEN -9223372036854775808 ELSE NULL END FROM k");
  // A reference, so its size shows what each walk adds to the kept page ends.
  const auto& kept_ends = state_->connection->sqlite().count_cache.page_ends;
  for (const char* column : {"t", "r", "b", "v", "n", "i"}) {
    for (const char* order : {"asc", "desc"}) {
      SCOPED_TRACE(std::string(column) + " " + order);
      // The kept ends of earlier columns and directions stay counted, so only the growth during
      // this walk is compared.
      const std::size_t kept_before = kept_ends.size();
      std::set<std::int64_t> seen;
      int page = 1;
      for (;; ++page) {
        Json reply = data_of("table_browse", {{"table", "hard"}, {"page", page}, {"per_page", 7},
                                              {"order_by", column}, {"order", order}});
        // The page by its offset, read afresh.
        auto by_offset = query_rows(*state_->connection, reply["sql"].get<std::string>());
        ASSERT_TRUE(by_offset.ok()) << by_offset.error();
        // The reported SQL is the plain query with LIMIT and OFFSET, so running it on its own
        // gives the rows the continued page must equal, in the same order.
        ASSERT_EQ(reply["rows"], Json(by_offset->rows)) << "page " << page;
        for (const Json& row : reply["rows"]) seen.insert(row["id"].get<std::int64_t>());
        if (!reply["has_more"].get<bool>()) break;
      }
      // 300 rows at 7 per page make 42 full pages, 294 rows, and a 43rd with the last 6.
      EXPECT_EQ(page, 43);
      // The set drops repeats, so 300 distinct ids over 300 rows mean that no row was skipped or
      // shown twice.
      EXPECT_EQ(seen.size(), 300u);
      // Every full page kept where it ended, so each later page went on
      // from there.
      EXPECT_EQ(kept_ends.size() - kept_before, 42u);
    }
  }
}

// What a continued page reads beside its rows is no part of the reply: a
// sorted page of long texts holds as many rows as the page in table order.
TEST_F(TableActionsTest, WhatASortedPageReadsBesideItsRowsTakesNoReplyBytes) {
  exec("CREATE TABLE big (id INTEGER PRIMARY KEY, body TEXT)");
  // Each body is five digits and 5000 letters, 5005 bytes. The padded number in front makes the
  // text order equal to the id order, so both pages below hold the same rows if they hold equally
  // many.
  exec("INSERT INTO big (body) WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 60)"
       " SELECT printf('%05d', value) || replace(hex(zeroblob(5000)), '00', 'x') FROM n");
  BrowseRequest request;
  request.table = "big";
  request.per_page = 200;
  // The 60 bodies come to 300300 bytes against 100000 beyond the envelope, so the byte budget ends
  // the page long before the limit of 200 rows does.
  const std::size_t cap = kReplyEnvelopeBytes + 100 * 1000;
  auto unsorted = browse_table(*state_->connection, request, cap);
  request.order_by = "body";
  auto sorted = browse_table(*state_->connection, request, cap);
  ASSERT_TRUE(unsorted.ok() && sorted.ok());
  EXPECT_EQ((*unsorted)["truncated"], true);
  EXPECT_EQ((*sorted)["truncated"], true);
  // If the sort value read beside each row counted too, every body would be charged twice and the
  // sorted page would hold about half as many rows.
  EXPECT_EQ((*sorted)["rows"].size(), (*unsorted)["rows"].size());
  EXPECT_EQ((*sorted)["columns"], Json::array({"id", "body"}));
}

}  // namespace
}  // namespace qb
