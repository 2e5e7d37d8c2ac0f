// Table export, row import (all rows or none) and cell updates on SQLite,
// with the literals they build.
#include <gtest/gtest.h>

#include "handlers/export_import.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

// Each value is paired with the literal it must become in two SQL dialects. MySQL reads a
// backslash inside a string as an escape, so it is doubled there, while SQLite takes it as it
// stands. Arrays and objects are first written as compact JSON text and then quoted like any
// string.
TEST(Literals, RowAndKeyLiterals) {
  struct Case {
    Json value;
    const char* sqlite;
    const char* mysql;
  };
  // The last row shows both layers of escaping. The value holds one backslash, its JSON text has
  // two, SQLite's literal keeps those two and MySQL's has four.
  const Case rows[] = {
      {"O'Brien", "'O''Brien'", "'O''Brien'"},
      {"C:\\data\\x", "'C:\\data\\x'", "'C:\\\\data\\\\x'"},
      {nullptr, "NULL", "NULL"},
      {true, "true", "true"},
      {42, "42", "42"},
      {1.5, "1.5", "1.5"},
      {Json::parse(R"(["a'b", 1])"), "'[\"a''b\",1]'", "'[\"a''b\",1]'"},
      {Json::parse(R"({"k": "\\"})"), "'{\"k\":\"\\\\\"}'", "'{\"k\":\"\\\\\\\\\"}'"},
  };
  for (const Case& c : rows) {
    EXPECT_EQ(row_literal(Engine::Sqlite, c.value), c.sqlite) << c.value.dump();
    EXPECT_EQ(row_literal(Engine::MySql, c.value), c.mysql) << c.value.dump();
  }
  // A key keeps its JSON type: 7 gives a bare number and "7" a quoted string, which matters where
  // a column compares text and integers apart.
  EXPECT_EQ(*key_literal(Engine::Sqlite, "id", true), "TRUE");
  EXPECT_EQ(*key_literal(Engine::Sqlite, "id", 7), "7");
  EXPECT_EQ(*key_literal(Engine::Sqlite, "id", "7"), "'7'");
  EXPECT_EQ(*key_literal(Engine::Sqlite, "id", 9007199254740991), "9007199254740991");
  EXPECT_EQ(*key_literal(Engine::Sqlite, "id", -9007199254740991), "-9007199254740991");
  // The page reads 2^53 + 1 as 2^53, so 2^53 itself may stand for another row.
  EXPECT_FALSE(key_literal(Engine::Sqlite, "id", 9007199254740992).ok());
  // The accepted range is symmetric and ends at 2^53 - 1 on both sides, so -2^53 is refused like
  // 2^53.
  EXPECT_FALSE(key_literal(Engine::Sqlite, "id", -9007199254740992).ok());
  EXPECT_FALSE(key_literal(Engine::Sqlite, "id", 9007199254740993).ok());
  EXPECT_FALSE(key_literal(Engine::Sqlite, "id", -9007199254740993).ok());
  // This is the largest unsigned 64-bit value. Read as a signed integer it would turn into -1,
  // which lies inside the accepted range, so the range check has to handle unsigned numbers
  // separately.
  EXPECT_FALSE(key_literal(Engine::Sqlite, "id", 18446744073709551615u).ok());
  // In SQL no row satisfies a comparison with NULL by the equals sign, so a null key names no row.
  EXPECT_FALSE(key_literal(Engine::Sqlite, "id", nullptr).ok());
}

// Each table serves a different kind of key: people has a single-column key and a unique name that
// can make an import fail halfway, pairs has a key of two columns, and loose has none, so its rows
// cannot be named for a cell update.
class ExportImportTest : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT UNIQUE, extra TEXT)");
    exec("CREATE TABLE pairs (a INTEGER, b TEXT, v TEXT, PRIMARY KEY (a, b))");
    exec("CREATE TABLE loose (v TEXT)");
    set_edit_mode(true);
  }
  // Adds the rows 'v1', 'v2' and so on up to count, to a table that must have a column v. The
  // first row comes from the unconditional SELECT 1, so a count of 0 would still add one row.
  // Existing rows stay.
  void fill(const std::string& table, int count) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO " + table + " (v) SELECT 'v' || i FROM n");
  }
  // Sends columns and rows as JSON text and takes the reply's value without checking it, so it
  // suits only imports that are expected to succeed.
  Json import(const std::string& table, Json columns, Json rows) {
    return call("table_import", {{"table", table}, {"columns", columns.dump()}, {"rows", rows.dump()}}).value();
  }
};

TEST_F(ExportImportTest, ExportStopsAtTwoThousandRows) {
  // The flag says that the limit was reached, not that rows were left out: exactly 2000 rows
  // already report truncated, 1999 do not.
  const std::pair<int, bool> cases[] = {{1999, false}, {2000, true}, {5000, true}};
  for (const auto& [count, truncated] : cases) {
    exec("DELETE FROM loose");
    fill("loose", count);
    Json exported = data_of("table_export", {{"table", "loose"}});
    EXPECT_EQ(exported["row_count"], std::min(count, 2000)) << count;
    EXPECT_EQ(exported["truncated"], truncated) << count;
    EXPECT_EQ(exported["table"], "loose");
    EXPECT_EQ(exported["columns"], Json::array({"v"}));
  }
  EXPECT_EQ(rejection("table_export", {{"table", "order-items"}}), "no such table: order-items");
  // A table name is one identifier, dots included.
  EXPECT_EQ(rejection("table_export", {{"table", "main.people"}}), "no such table: main.people");
  // The explicit length 7 keeps the NUL byte in the name. Built from the bare literal, the string
  // would end at "people" and name an existing table.
  EXPECT_EQ(rejection("table_export", {{"table", std::string("people\0", 7)}}), "Invalid identifier.");
  EXPECT_EQ(rejection("table_export", {{"table", "nope"}}), "no such table: nope");
}

TEST_F(ExportImportTest, ExportStopsAtTheLastWholeRowBeforeTheReplyCap) {
  exec("CREATE TABLE long_texts (v TEXT)");
  // zeroblob(998) gives 1996 hex zeros, each replaced by a quote, so a value has 2000 characters
  // with its four-digit row number. Escaping doubles the quotes to 3992 bytes, and with the number
  // and the JSON around it a row takes about 4005 bytes.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
       " INSERT INTO long_texts SELECT printf('%04d', i) || replace(hex(zeroblob(998)), '0', '\"') FROM n");
  // The expected count depends on the export keeping 64 KB of the cap free of rows, which leaves
  // 30 KB, or 30720 bytes. Seven rows need about 28035 bytes and eight about 32040. If rows could
  // use the whole cap, over twenty would fit.
  const std::size_t cap = 64 * 1024 + 30 * 1024;
  auto reply = export_table(*state_->connection, "long_texts", state_->store.edit_mode, cap);
  ASSERT_TRUE(reply.ok());
  const Json& data = (*reply)["data"];
  // Each row is about 4 KB of JSON text, every quote escaped: 7 fit in 30 KB.
  EXPECT_EQ(data["truncated"], true);
  EXPECT_EQ(data["row_count"], 7);
  ASSERT_EQ(data["rows"].size(), 7u);
  // The number at the start of the last value shows that the export kept the first seven rows in
  // order and cut none of them short.
  EXPECT_EQ(data["rows"].back()["v"].get<std::string>().substr(0, 4), "0007");
  EXPECT_LE(dump_json(*reply).size(), cap);
  // The action itself allows a larger reply: the same 50 rows, about 200 KB, pass whole.
  EXPECT_EQ(data_of("table_export", {{"table", "long_texts"}})["row_count"], 50);
}

TEST_F(ExportImportTest, ExportCarriesIntegersBeyondTheExactRangeAsText) {
  // The values sit on both sides of the exact range and at the ends of 64-bit integers. Only the
  // integers outside the range become text; NULL and the REAL values keep their JSON types.
  exec("CREATE TABLE nums (n INTEGER, x REAL)");
  exec("INSERT INTO nums VALUES (9007199254740991, 1.5), (9007199254740992, NULL), (-9007199254740992, 0),"
       " (9223372036854775807, 2), (-9223372036854775808, 3)");
  Json rows = data_of("table_export", {{"table", "nums"}})["rows"];
  EXPECT_EQ(rows, Json::parse(R"([{"n":9007199254740991,"x":1.5},{"n":"9007199254740992","x":null},)"
                              R"({"n":"-9007199254740992","x":0.0},{"n":"9223372036854775807","x":2.0},)"
                              R"({"n":"-9223372036854775808","x":3.0}])"));
}

TEST_F(ExportImportTest, ImportWritesLiteralsAndLinesUpRows) {
  // Array rows are matched to the columns by position and object rows by name. A short row is
  // filled up with NULL, and values past the last column are dropped.
  Json rows = Json::parse(R"([
      [1, "O'Brien", "C:\\dir\\file"],
      {"id": 2, "name": "tags", "extra": ["a", {"b": 1}]},
      [3, "short"],
      [4, "long", "x", "ignored"],
      [5, null, true]])");
  // Here the rows go in as a JSON value, while the import helper sends them as text; the action
  // takes both.
  auto reply = call("table_import", {{"table", "people"}, {"columns", R"(["id","name","extra"])"}, {"rows", rows}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["data"], Json::parse(R"({"inserted":5,"ok":true})"));
  EXPECT_EQ(scalar("SELECT name FROM people WHERE id = 1"), "O'Brien");
  EXPECT_EQ(scalar("SELECT extra FROM people WHERE id = 1"), "C:\\dir\\file");
  EXPECT_EQ(scalar("SELECT extra FROM people WHERE id = 2"), "[\"a\",{\"b\":1}]");
  EXPECT_EQ(scalar("SELECT extra IS NULL FROM people WHERE id = 3"), 1);
  EXPECT_EQ(scalar("SELECT extra FROM people WHERE id = 4"), "x");
  EXPECT_EQ(scalar("SELECT name IS NULL FROM people WHERE id = 5"), 1);

  // No rows is a success that inserts nothing, unlike an empty column list, which is refused.
  EXPECT_EQ(import("people", Json::array({"id"}), Json::array())["data"]["inserted"], 0);
}

// The page's form of bytes is bytes only where bytes belong: a BLOB column
// (or one without a declared type, which has BLOB affinity), or a column
// the file marked as hex; in a TEXT column it is stored as its JSON text.
TEST_F(ExportImportTest, AHexObjectIsBytesOnlyInABinaryOrMarkedColumn) {
  EXPECT_EQ(row_literal(Engine::Sqlite, Json{{"hex", "ff0000"}}), "'{\"hex\":\"ff0000\"}'");
  EXPECT_EQ(row_literal(Engine::Sqlite, Json{{"hex", "ff0000"}}, /*bytes_column=*/true), "X'ff0000'");
  exec("CREATE TABLE hexes (note TEXT, data BLOB, loose, marked TEXT)");
  const Json hex{{"hex", "ff0000"}};
  // All four columns get the same value, so any difference in what is stored comes from the column
  // alone.
  Json rows = Json::array({Json::array({hex, hex, hex, hex})});
  auto reply = call("table_import", {{"table", "hexes"},
                                     {"columns", R"(["note","data","loose","marked"])"},
                                     {"rows", rows.dump()},
                                     {"hex_columns", R"(["marked"])"}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(scalar("SELECT typeof(note) || ' ' || note FROM hexes"), "text {\"hex\":\"ff0000\"}");
  // The column marked is declared TEXT, but SQLite's text affinity leaves a BLOB unconverted, so
  // typeof still reports blob. hex() prints capitals, hence FF0000 for ff0000.
  for (const char* column : {"data", "loose", "marked"}) {
    EXPECT_EQ(scalar(std::string("SELECT typeof(") + column + ") || ' ' || hex(" + column + ") FROM hexes"),
              "blob FF0000")
        << column;
  }
}

TEST_F(ExportImportTest, ImportIsAllOrNothingAndNamesTheFailedRow) {
  Json rows = Json::array();
  for (int index = 1; index <= 9; ++index) rows.push_back(Json::array({"name" + std::to_string(index)}));
  // The tenth row repeats name3 and breaks the UNIQUE rule after nine good rows. Rows are counted
  // from 1 in the message, and the count of 0 below shows that the nine were rolled back.
  rows.push_back(Json::array({"name3"}));
  auto reply = call("table_import", {{"table", "people"}, {"columns", R"(["name"])"}, {"rows", rows.dump()}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("Row 10: ", 0), 0u) << reply.error();
  EXPECT_NE(reply.error().find("UNIQUE"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 0);
  // The connection is usable afterwards and no transaction is left open.
  EXPECT_EQ(import("people", Json::array({"name"}), Json::array({Json::array({"ok"})}))["data"]["inserted"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 1);
}

TEST_F(ExportImportTest, ImportCapsAndRefusals) {
  Json rows = Json::array();
  for (int index = 0; index < 2500; ++index) rows.push_back(Json::array({index}));
  // Rows past the first 2000 do not make the import fail; inserted reports the number actually
  // written.
  EXPECT_EQ(import("loose", Json::array({"v"}), rows)["data"]["inserted"], 2000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM loose"), 2000);

  EXPECT_EQ(rejection("table_import", {{"table", "loose"}, {"columns", "[]"}, {"rows", "[[1]]"}}), "Missing columns.");
  // An unknown column or table surfaces as SQLite's own message when the first row is inserted,
  // hence the "Row 1: " prefix. The empty column list above is refused without one.
  EXPECT_EQ(rejection("table_import", {{"table", "loose"}, {"columns", R"(["first name"])"}, {"rows", "[[1]]"}}),
            "Row 1: table loose has no column named first name");
  EXPECT_EQ(rejection("table_import", {{"table", "loose"}, {"columns", R"(["v."])"}, {"rows", "[[1]]"}}),
            "Row 1: table loose has no column named v.");
  EXPECT_EQ(rejection("table_import", {{"table", "nope"}, {"columns", R"(["v"])"}, {"rows", "[[1]]"}}),
            "Row 1: no such table: nope");
  EXPECT_EQ(rejection("table_import", {{"table", "loose"}, {"columns", R"(["w"])"}, {"rows", "[[1]]"}}),
            "Row 1: table loose has no column named w");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM loose"), 2000);
}

TEST_F(ExportImportTest, CellUpdateBuildsKeyConditionsInNameOrder) {
  exec("INSERT INTO people VALUES (7, 'seven', NULL)");
  exec("INSERT INTO pairs VALUES (1, 'x''y', 'old')");
  Json updated = data_of("cell_update", {{"table", "people"}, {"column", "extra"}, {"value", "it's C:\\x"},
                                          {"pk", R"({"id": 7})"}});
  EXPECT_EQ(updated["affected_rows"], 1);
  EXPECT_EQ(updated["sql"], "UPDATE \"people\" SET \"extra\" = 'it''s C:\\x' WHERE \"id\" = 7");
  EXPECT_EQ(scalar("SELECT extra FROM people WHERE id = 7"), "it's C:\\x");

  // The key is given with b before a, yet the condition lists a first, so the SQL text does not
  // depend on the order in the request. A set is_null wins over the value sent with it.
  Json pair = data_of("cell_update", {{"table", "pairs"}, {"column", "v"}, {"is_null", "1"}, {"value", "ignored"},
                                       {"pk", Json{{"b", "x'y"}, {"a", 1}}}});
  EXPECT_EQ(pair["sql"], "UPDATE \"pairs\" SET \"v\" = NULL WHERE \"a\" = 1 AND \"b\" = 'x''y'");
  EXPECT_EQ(scalar("SELECT v IS NULL FROM pairs"), 1);

  Json no_value = data_of("cell_update", {{"table", "people"}, {"column", "name"}, {"is_null", "0"},
                                           {"pk", R"({"id": 8})"}});
  EXPECT_EQ(no_value["affected_rows"], 0) << "a row that is gone is no saved change";
}

TEST_F(ExportImportTest, CellUpdateRefusesKeysThatCannotNameTheRow) {
  exec("INSERT INTO people VALUES (1, 'a', 'keep')");
  exec("INSERT INTO pairs VALUES (1, 'a', 'keep'), (1, 'b', 'keep')");
  // The column has to exist in the table, so that a refusal comes from the key and not from the
  // column name.
  auto refuse = [&](const std::string& table, Json pk) {
    return rejection("cell_update", {{"table", table}, {"column", table == "people" ? "extra" : "v"},
                                     {"value", "changed"}, {"pk", pk}});
  };
  // A key that is not an object gets a message of its own; an object that fails to name one row
  // gets the "cannot be identified" message.
  EXPECT_EQ(refuse("people", "null"), "Primary key required for cell update.");
  EXPECT_EQ(refuse("people", Json::array({1})), "Primary key required for cell update.");
  EXPECT_NE(refuse("people", Json{{"id", nullptr}}).find("cannot be identified"), std::string::npos);
  EXPECT_NE(refuse("people", Json{{"id", 9007199254740993}}).find("cannot be identified"), std::string::npos);
  // Half of a composite key is not enough: a = 1 matches both rows of pairs, and the update would
  // change them together.
  EXPECT_NE(refuse("pairs", Json{{"a", 1}}).find("cannot be identified"), std::string::npos);
  EXPECT_NE(refuse("loose", Json{{"v", "x"}}).find("cannot be identified"), std::string::npos);
  EXPECT_NE(refuse("people", Json{{".id", 1}}).find("cannot be identified"), std::string::npos);
  EXPECT_NE(refuse("nope", Json{{"id", 1}}).find("cannot be identified"), std::string::npos);
  EXPECT_EQ(rejection("cell_update", {{"table", "people"}, {"column", "nope"}, {"value", "x"}, {"pk", R"({"id": 1})"}}),
            "no such column: nope");
  // The messages alone would not prove that nothing was written, so the stored values are checked
  // as well.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pairs WHERE v = 'keep'"), 2);
  EXPECT_EQ(scalar("SELECT extra FROM people"), "keep");
}

}  // namespace
}  // namespace qb
