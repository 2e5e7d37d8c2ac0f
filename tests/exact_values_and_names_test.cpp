// Values and names that the engines report as they are: integers beyond
// what a JavaScript number holds travel as exact text through browsing,
// running SQL, both exports and cell updates; tables and columns named with
// spaces, quotes, backticks, hyphens, non-ASCII letters and leading digits
// work in every action; and a view's later pages are reachable when the
// server's row estimate says nothing. Each case runs on SQLite, on the run's
// MariaDB and on its PostgreSQL, each in a database of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "support/scratch_engine_fixture.h"

namespace qb {
namespace {

class EngineCases : public testing::ScratchEngineTest {
 protected:
  EngineCases() : ScratchEngineTest(/*edit_mode=*/true) {}

  // The name quoted for the test's own DDL, the engine's quote doubled.
  std::string q(const std::string& name) const {
    const char quote = is(Engine::MySql) ? '`' : '"';
    std::string quoted(1, quote);
    for (char ch : name) {
      if (ch == quote) quoted += quote;
      quoted += ch;
    }
    return quoted + quote;
  }

  // What a row carries for an integer: MySQL sends every value as text,
  // the others a number while it is exact in the page and text beyond.
  Json integer_json(const std::string& digits, bool exact_as_number) const {
    if (is(Engine::MySql) || !exact_as_number) return Json(digits);
    return Json(std::stoll(digits));
  }
};

struct ExactCase {
  const char* digits;
  bool exact_as_number;
};

const ExactCase kExactCases[] = {
    {"-9223372036854775808", false}, {"-9007199254740993", false}, {"-9007199254740991", true}, {"7", true},
    {"9007199254740991", true},      {"9007199254740992", false},  {"9007199254740993", false},
    {"9223372036854775807", false},
};

TEST_P(EngineCases, LargeIntegersTravelExactlyAndNameTheirRow) {
  exec("CREATE TABLE big_keys (id BIGINT PRIMARY KEY, label VARCHAR(20))");
  for (const ExactCase& test : kExactCases) {
    exec(std::string("INSERT INTO big_keys VALUES (") + test.digits + ", 'old')");
  }
  Json browsed = data_of("table_browse", {{"table", "big_keys"}, {"order_by", "id"}, {"per_page", 50}});
  Json ran = data_of("sql_run", {{"sql", "SELECT id FROM big_keys ORDER BY id"}});
  Json exported = data_of("table_export", {{"table", "big_keys"}});
  Json column = data_of("sql_export", {{"sql", "SELECT id FROM big_keys ORDER BY id"}});
  ASSERT_EQ(browsed["rows"].size(), std::size(kExactCases));
  ASSERT_EQ(ran["rows"].size(), std::size(kExactCases));
  ASSERT_EQ(column["values"].size(), std::size(kExactCases));
  for (std::size_t index = 0; index < std::size(kExactCases); ++index) {
    const ExactCase& test = kExactCases[index];
    const Json expected = integer_json(test.digits, test.exact_as_number);
    EXPECT_EQ(browsed["rows"][index]["id"], expected) << test.digits;
    EXPECT_EQ(ran["rows"][index]["id"], expected) << test.digits;
    EXPECT_EQ(column["values"][index], test.digits);
    bool exported_exactly = false;
    for (const Json& row : exported["rows"]) exported_exactly |= row["id"] == expected;
    EXPECT_TRUE(exported_exactly) << test.digits;
  }
  // Each row is updated by the key exactly as the grid received it, and
  // the update reaches that row alone.
  for (std::size_t index = 0; index < browsed["rows"].size(); ++index) {
    const Json& key = browsed["rows"][index]["id"];
    Json updated = data_of("cell_update", {{"table", "big_keys"}, {"column", "label"},
                                           {"value", "row " + std::to_string(index)}, {"pk", Json{{"id", key}}}});
    EXPECT_EQ(updated["affected_rows"], 1) << key;
  }
  Json labels = data_of("sql_run", {{"sql", "SELECT label FROM big_keys ORDER BY id"}})["rows"];
  for (std::size_t index = 0; index < labels.size(); ++index) {
    EXPECT_EQ(labels[index]["label"], "row " + std::to_string(index)) << kExactCases[index].digits;
  }
  if (is(Engine::Sqlite)) {
    // A key column without a declared type compares text and integers
    // apart; the large key still names its row.
    exec("CREATE TABLE loose_keys (id PRIMARY KEY, label)");
    exec("INSERT INTO loose_keys VALUES (9007199254740992, 'a'), (9007199254740993, 'b')");
    EXPECT_EQ(data_of("cell_update", {{"table", "loose_keys"}, {"column", "label"}, {"value", "c"},
                                      {"pk", Json{{"id", "9007199254740993"}}}})["affected_rows"],
              1);
    EXPECT_EQ(scalar("SELECT group_concat(label, '') FROM loose_keys ORDER BY id"), "ac");
  } else {
    exec("CREATE TABLE wide_numbers (n NUMERIC(30, 0) PRIMARY KEY, label VARCHAR(5))");
    exec("INSERT INTO wide_numbers VALUES (123456789012345678901234567890, 'a'), "
         "(123456789012345678901234567891, 'b')");
    Json rows = data_of("table_browse", {{"table", "wide_numbers"}, {"order_by", "n"}})["rows"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["n"], "123456789012345678901234567891");
    EXPECT_EQ(data_of("cell_update", {{"table", "wide_numbers"}, {"column", "label"}, {"value", "c"},
                                      {"pk", Json{{"n", rows[1]["n"]}}}})["affected_rows"],
              1);
    EXPECT_EQ(scalar("SELECT label FROM wide_numbers WHERE n = 123456789012345678901234567890"), "a");
  }
}

struct OddName {
  const char* table;
  const char* column;
};

const OddName kOddNames[] = {
    {"Order Details", "IMDB Rating"}, {"order-items", "unit-price"}, {"2024_sales", "1st quarter"},
    {"St\u00e4dte", "Stra\u00dfe"},   {"it's", "O'Neil"},             {"we`ird", "back`tick"},
    {"qu\"oted", "say \"hi\""},
};

TEST_P(EngineCases, OddNamesWorkInEveryAction) {
  for (const OddName& name : kOddNames) {
    SCOPED_TRACE(name.table);
    exec("CREATE TABLE " + q(name.table) + " (id INTEGER PRIMARY KEY, " + q(name.column) + " VARCHAR(20))");
    exec("INSERT INTO " + q(name.table) + " VALUES (1, 'alpha'), (2, 'beta')");

    Json list = data_of("tables_list");
    bool listed = false;
    for (const Json& table : list["tables"]) listed |= table["name"] == name.table;
    EXPECT_TRUE(listed);
    Json structure = data_of("table_structure", {{"table", name.table}});
    ASSERT_EQ(structure["columns"].size(), 2u);
    EXPECT_EQ(structure["columns"][1]["field"], name.column);

    Json sorted = data_of("table_browse", {{"table", name.table}, {"order_by", name.column}, {"order", "desc"}});
    ASSERT_EQ(sorted["rows"].size(), 2u);
    EXPECT_EQ(sorted["rows"][0][name.column], "beta");
    EXPECT_EQ(sorted["pk_columns"], Json::array({"id"}));
    Json searched = data_of("table_browse", {{"table", name.table}, {"search", "lph"}});
    ASSERT_EQ(searched["rows"].size(), 1u);
    EXPECT_EQ(searched["total"], 1);

    EXPECT_EQ(data_of("table_export", {{"table", name.table}})["row_count"], 2);
    Json values = data_of("column_values", {{"table", name.table}, {"column", name.column}});
    EXPECT_EQ(values["values"].size(), 2u);
    Json updated = data_of("cell_update", {{"table", name.table}, {"column", name.column}, {"value", "gamma"},
                                           {"pk", Json{{"id", 2}}}});
    EXPECT_EQ(updated["affected_rows"], 1);
    Json imported = data_of("table_import", {{"table", name.table}, {"columns", Json::array({"id", name.column})},
                                             {"rows", Json::array({Json::array({3, "delta"})})}});
    EXPECT_EQ(imported["inserted"], 1);
    Json after = data_of("table_browse", {{"table", name.table}, {"order_by", "id"}});
    ASSERT_EQ(after["rows"].size(), 3u);
    EXPECT_EQ(after["rows"][1][name.column], "gamma");
    EXPECT_EQ(after["rows"][2][name.column], "delta");
  }
}

// The server's row estimate of a view, or of a table whose statistics are
// fresh, can be 0 or below the rows that exist; the page is still full, so
// the reply says there is more, and the last page holds the rest.
TEST_P(EngineCases, AViewPagesPastItsRowEstimate) {
  if (is(Engine::Sqlite)) GTEST_SKIP() << "SQLite counts rows exactly";
  exec("CREATE TABLE numbers (id INTEGER PRIMARY KEY)");
  std::string values;
  for (int id = 1; id <= 30; ++id) values += (values.empty() ? "(" : ", (") + std::to_string(id) + ")";
  exec("INSERT INTO numbers VALUES " + values);
  exec("CREATE VIEW numbers_view AS SELECT id FROM numbers");
  Json first = data_of("table_browse", {{"table", "numbers_view"}, {"per_page", 25}, {"order_by", "id"}});
  EXPECT_EQ(first["rows"].size(), 25u);
  EXPECT_EQ(first["has_more"], true);
  Json second = data_of("table_browse", {{"table", "numbers_view"}, {"per_page", 25}, {"page", 2}, {"order_by", "id"}});
  ASSERT_EQ(second["rows"].size(), 5u);
  EXPECT_EQ(second["rows"][4]["id"], is(Engine::MySql) ? Json("30") : Json(30));
  EXPECT_EQ(second["has_more"], false);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineCases, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

}  // namespace
}  // namespace qb
