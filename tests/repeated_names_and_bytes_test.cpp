// Every value of a result reaches the page as it is stored: columns that
// share a name (a join of two tables with a name column) each keep their
// own values under distinct keys, and binary values (blobs, bytea, MySQL's
// binary character set) travel as their exact bytes through browsing,
// running SQL, both exports, the import and a cell update by a binary key.
// The last page is found from an exact count. Each case runs on SQLite, on
// the run's MariaDB and on its PostgreSQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_engine_fixture.h"

namespace qb {
namespace {

class ResultValues : public testing::ScratchEngineTest {
 protected:
  ResultValues() : ScratchEngineTest(/*edit_mode=*/true) {}

  // The engine's own spelling of a binary column type and of a literal of
  // the given bytes in hexadecimal.
  std::string binary_type(bool key) const {
    if (is(Engine::MySql)) return key ? "VARBINARY(16)" : "LONGBLOB";
    return is(Engine::Postgres) ? "BYTEA" : "BLOB";
  }
  std::string bytes_literal(const std::string& hex) const {
    return is(Engine::Postgres) ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
  }
  std::string hex_of(const std::string& column) const {
    if (is(Engine::Postgres)) return "encode(" + column + ", 'hex')";
    return "LOWER(HEX(" + column + "))";
  }
  std::string text_of(const Json& value) const {
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
};

TEST_P(ResultValues, ColumnsThatShareANameKeepTheirOwnValues) {
  exec("CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(20))");
  exec("CREATE TABLE employees (id INTEGER PRIMARY KEY, name VARCHAR(20), customer_id INTEGER)");
  exec("INSERT INTO customers VALUES (1, 'Acme'), (2, 'Globex')");
  exec("INSERT INTO employees VALUES (10, 'Ada', 1), (11, 'Linus', 2)");
  const std::string join =
      "SELECT c.name, e.name, c.id, e.id FROM customers c JOIN employees e ON e.customer_id = c.id ORDER BY c.id";

  Json ran = data_of("sql_run", {{"sql", join}});
  EXPECT_EQ(ran["columns"], Json::array({"name", "name (2)", "id", "id (2)"}));
  ASSERT_EQ(ran["rows"].size(), 2u);
  EXPECT_EQ(ran["rows"][0]["name"], "Acme");
  EXPECT_EQ(ran["rows"][0]["name (2)"], "Ada");
  EXPECT_EQ(text_of(ran["rows"][1]["id"]), "2");
  EXPECT_EQ(text_of(ran["rows"][1]["id (2)"]), "11");
  EXPECT_EQ(ran["rows"][1].size(), 4u);

  // The list export of the first column holds the first column's values.
  Json listed = data_of("sql_export", {{"sql", join}});
  EXPECT_EQ(listed["column"], "name");
  EXPECT_EQ(listed["values"], Json::array({"Acme", "Globex"}));

  // A name the result already carries is passed over.
  Json taken = data_of("sql_run", {{"sql", "SELECT c.name, e.name, c.name AS " +
                                               std::string(is(Engine::MySql) ? "`name (2)`" : "\"name (2)\"") +
                                               " FROM customers c JOIN employees e ON e.customer_id = c.id"}});
  EXPECT_EQ(taken["columns"], Json::array({"name", "name (3)", "name (2)"}));
  EXPECT_EQ(taken["rows"][0]["name (3)"], "Ada");
}

TEST_P(ResultValues, BinaryValuesTravelAsTheirBytes) {
  // A PNG header, a NUL, bytes that are no UTF-8 and an empty value.
  const std::vector<std::string> bodies = {"89504e470d0a1a0a", "00ff00fe", "c328e282", ""};
  exec("CREATE TABLE files (id " + binary_type(true) + " PRIMARY KEY, body " + binary_type(false) +
       ", note VARCHAR(20))");
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    exec("INSERT INTO files VALUES (" + bytes_literal("0" + std::to_string(index) + "ab") + ", " +
         bytes_literal(bodies[index]) + ", 'n" + std::to_string(index) + "')");
  }
  exec("INSERT INTO files VALUES (" + bytes_literal("ff") + ", NULL, 'none')");

  Json browsed = data_of("table_browse", {{"table", "files"}, {"order_by", "note"}});
  Json ran = data_of("sql_run", {{"sql", "SELECT body, note FROM files ORDER BY note"}});
  Json exported = data_of("table_export", {{"table", "files"}});
  Json listed = data_of("sql_export", {{"sql", "SELECT body FROM files ORDER BY note"}});
  ASSERT_EQ(browsed["rows"].size(), 5u);
  ASSERT_EQ(ran["rows"].size(), 5u);
  ASSERT_EQ(exported["rows"].size(), 5u);
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    const Json expected{{"hex", bodies[index]}};
    EXPECT_EQ(browsed["rows"][index]["body"], expected) << index;
    EXPECT_EQ(ran["rows"][index]["body"], expected) << index;
    EXPECT_EQ(browsed["rows"][index]["id"], (Json{{"hex", "0" + std::to_string(index) + "ab"}}));
    bool exported_exactly = false;
    for (const Json& row : exported["rows"]) exported_exactly |= row["body"] == expected;
    EXPECT_TRUE(exported_exactly) << index;
  }
  EXPECT_TRUE(browsed["rows"][4]["body"].is_null());
  EXPECT_EQ(listed["values"], Json(bodies));

  // The rows go back into an empty copy as the same bytes, and a binary
  // key names its row for a cell update.
  exec("CREATE TABLE files_copy (id " + binary_type(true) + " PRIMARY KEY, body " + binary_type(false) +
       ", note VARCHAR(20))");
  Json imported = data_of("table_import", {{"table", "files_copy"},
                                           {"columns", Json::array({"id", "body", "note"})},
                                           {"rows", browsed["rows"]}});
  EXPECT_EQ(imported["inserted"], 5);
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    const std::string note = "'n" + std::to_string(index) + "'";
    EXPECT_EQ(scalar("SELECT " + hex_of("body") + " FROM files_copy WHERE note = " + note), bodies[index]);
    EXPECT_EQ(scalar("SELECT " + hex_of("id") + " FROM files_copy WHERE note = " + note),
              "0" + std::to_string(index) + "ab");
  }
  Json updated = data_of("cell_update", {{"table", "files_copy"}, {"column", "note"}, {"value", "renamed"},
                                         {"pk", Json{{"id", Json{{"hex", "01ab"}}}}}});
  EXPECT_EQ(updated["affected_rows"], 1);
  EXPECT_EQ(scalar("SELECT " + hex_of("body") + " FROM files_copy WHERE note = 'renamed'"), bodies[1]);

  // An object that is not exactly a binary value stays its JSON text.
  Json as_text = data_of("table_import", {{"table", "files_copy"}, {"columns", Json::array({"id", "note"})},
                                          {"rows", Json::array({Json::array({Json{{"hex", "ee"}}, Json{{"hex", "x1"}}})})}});
  EXPECT_EQ(as_text["inserted"], 1);
  EXPECT_EQ(scalar("SELECT note FROM files_copy WHERE id = " + bytes_literal("ee")), "{\"hex\":\"x1\"}");
}

// The servers' fast count is an estimate; asked for the last page, browsing
// counts exactly and serves the page that holds the last row.
TEST_P(ResultValues, TheLastPageComesFromAnExactCount) {
  exec("CREATE TABLE numbers (id INTEGER PRIMARY KEY, label VARCHAR(10))");
  std::string values;
  for (int id = 1; id <= 130; ++id) values += (values.empty() ? "(" : ", (") + std::to_string(id) + ", 'n')";
  exec("INSERT INTO numbers VALUES " + values);
  Json estimated = data_of("table_browse", {{"table", "numbers"}, {"per_page", 25}});
  EXPECT_EQ(estimated["total_exact"], is(Engine::Sqlite));
  struct LastPageCase {
    int per_page;
    int page;
    std::size_t rows;
  };
  const LastPageCase cases[] = {
      {25, 6, 5},
      // 130 rows fill exactly five pages of 26: the fifth is the last, full,
      // and a sixth would be empty.
      {26, 5, 26},
      {130, 1, 130},
      {1, 130, 1},
      {200, 1, 130},
  };
  for (const LastPageCase& c : cases) {
    for (const Json& search : {Json(""), Json("n")}) {
      SCOPED_TRACE("per_page " + std::to_string(c.per_page) + ", search " + search.dump());
      Json last = data_of("table_browse", {{"table", "numbers"}, {"per_page", c.per_page}, {"page", 3},
                                           {"order_by", "id"}, {"search", search}, {"last_page", "1"}});
      EXPECT_EQ(last["page"], c.page);
      EXPECT_EQ(last["total"], 130);
      EXPECT_EQ(last["total_exact"], true);
      // A full page may have a successor as far as has_more knows.
      EXPECT_EQ(last["has_more"], c.rows == static_cast<std::size_t>(c.per_page));
      ASSERT_EQ(last["rows"].size(), c.rows);
      EXPECT_EQ(text_of(last["rows"][c.rows - 1]["id"]), "130");
    }
  }
  exec("CREATE TABLE no_rows (id INTEGER PRIMARY KEY)");
  Json empty = data_of("table_browse", {{"table", "no_rows"}, {"last_page", "1"}});
  EXPECT_EQ(empty["page"], 1);
  EXPECT_EQ(empty["total"], 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ResultValues, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

}  // namespace
}  // namespace qb
