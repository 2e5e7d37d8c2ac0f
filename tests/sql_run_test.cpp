// Running SQL through the transport on SQLite, and the text rules of the
// ES|QL branch (its HTTP part is the Elasticsearch engine's).
#include <gtest/gtest.h>

#include "handlers/sql_run.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

// The table has 250 rows, more than the cap of 200 that sql_run applies, so capping shows without
// further set-up. Row i has a total of i * 1.5 and a note that is NULL for even ids: row 1 is (1,
// 1.5, 'n1') and row 2 is (2, 3.0, NULL).
class SqlRunTest : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, total REAL, note TEXT)");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO orders SELECT i, i * 1.5, CASE WHEN i % 2 = 0 THEN NULL ELSE 'n' || i END FROM n");
  }
  // For runs meant to succeed; tests of refusals go through call or envelope_error to look at the
  // failure itself.
  Json run(const std::string& sql) { return data_of("sql_run", {{"sql", sql}}); }
};

TEST_F(SqlRunTest, QueriesAreCappedAndReportedInRowForm) {
  // Both trailing semicolons have to go before the LIMIT is added, or the clause would stand after
  // the end of the statement.
  Json all = run("SELECT * FROM orders;;");
  EXPECT_EQ(all["sql"], "SELECT * FROM orders LIMIT 200");
  EXPECT_EQ(all["row_count"], 200);
  EXPECT_EQ(all["truncated"], true);
  EXPECT_EQ(all["columns"], Json::parse(R"(["id","total","note"])"));
  // The time differs from run to run, so only its type is checked.
  EXPECT_TRUE(all["elapsed_ms"].is_number_float());
  EXPECT_FALSE(all.contains("write"));

  // The comment is taken out of the text and the statement's own limit, being under the cap,
  // stays. Five rows that fill this limit do not count as truncated.
  Json few = run("select id from orders -- first ones\n limit 5");
  EXPECT_EQ(few["sql"], "select id from orders LIMIT 5");
  EXPECT_EQ(few["truncated"], false);

  // A PRAGMA gets no LIMIT and counts as truncated once it reaches the cap.
  Json pragma = run("PRAGMA table_info(orders)");
  EXPECT_EQ(pragma["row_count"], 3);

  // Limits the text rewrite cannot clamp still stop at the cap.
  for (const char* sql : {"SELECT id FROM orders LIMIT 5, -1", "SELECT id FROM orders LIMIT 5 + 1000"}) {
    // SQLite takes a negative limit as none, so "LIMIT 5, -1" skips five rows and offers 245, and
    // "5 + 1000" allows all 250. Both exceed 200, so the cap has to be applied while rows are
    // read.
    Json open_ended = run(sql);
    EXPECT_EQ(open_ended["row_count"], 200) << sql;
    EXPECT_EQ(open_ended["rows"].size(), 200u) << sql;
    EXPECT_EQ(open_ended["truncated"], true) << sql;
  }
}

TEST_F(SqlRunTest, DescribeIsRewrittenOnSqlite) {
  for (const char* text : {"describe orders", "DESC orders;"}) {
    Json described = run(text);
    // The name is put in quotes, and the semicolon after the DESC form is gone.
    EXPECT_EQ(described["sql"], "PRAGMA table_info(\"orders\")") << text;
    EXPECT_EQ(described["row_count"], 3);
  }
  // A name in backquotes ends in a failure envelope. The call as such still succeeds, so both
  // levels are checked.
  auto reply = call("sql_run", {{"sql", "DESCRIBE `orders`"}});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["success"], false);
}

TEST_F(SqlRunTest, ReadOnlyUnlessEditMode) {
  set_edit_mode(false);
  const std::string update = "UPDATE orders SET note = 'x' WHERE id <= 3";
  // The trailing comment is there to show that a refusal returns the text untouched, whereas a
  // successful query reports it with comments removed.
  auto refused = call("sql_run", {{"sql", update + " -- keep"}});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ((*refused)["success"], false);
  EXPECT_EQ((*refused)["data"]["sql"], update + " -- keep") << "the failure carries the text as sent";
  EXPECT_NE((*refused)["data"]["message"].get<std::string>().find("Statement type \"UPDATE\""), std::string::npos);
  // A PRAGMA that names no forbidden word but would write is refused by the engine.
  EXPECT_FALSE(envelope_error("sql_run", {{"sql", "PRAGMA user_version = 5"}}).empty());
  // The message alone would not prove that nothing was written, so the stored version and the rows
  // are read back.
  EXPECT_EQ(scalar("PRAGMA user_version"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE note = 'x'"), 0);

  set_edit_mode(true);
  // The same UPDATE now runs and touches ids 1 to 3. A write reports its count in affected_rows
  // and leaves row_count at 0, and no LIMIT is added to its text.
  Json written = run(update);
  EXPECT_EQ(written["affected_rows"], 3);
  EXPECT_EQ(written["write"], true);
  EXPECT_EQ(written["row_count"], 0);
  EXPECT_EQ(written["truncated"], false);
  EXPECT_EQ(written["sql"], update);
  EXPECT_EQ(run("PRAGMA user_version = 5")["ok"], true);
  EXPECT_EQ(scalar("PRAGMA user_version"), 5);
}

TEST_F(SqlRunTest, GuardAndDatabaseErrorsComeAsFailureEnvelopes) {
  EXPECT_EQ(envelope_error("sql_run", {{"sql", "SELECT 1; SELECT 2"}}), "Only a single statement is allowed.");
  EXPECT_EQ(envelope_error("sql_run", {{"sql", "   ;"}}), "Query is empty.");
  // This statement passes the guard and fails in SQLite, so only the stable part of the engine's
  // message is looked for.
  EXPECT_NE(envelope_error("sql_run", {{"sql", "SELECT * FROM missing"}}).find("no such table"), std::string::npos);
}

TEST_F(SqlRunTest, ExportGivesTheFirstColumnAsTexts) {
  // Ids 1 to 5 have the notes n1, NULL, n3, NULL and n5. The nulls are left out, so three values
  // remain and row_count counts values, not rows read. The second column is ignored.
  Json exported = data_of("sql_export", {{"sql", "SELECT note, id FROM orders WHERE id <= 5"}});
  EXPECT_EQ(exported["column"], "note");
  EXPECT_EQ(exported["values"], Json::parse(R"(["n1","n3","n5"])"));
  EXPECT_EQ(exported["row_count"], 3);
  EXPECT_EQ(exported["sql"], "SELECT note, id FROM orders WHERE id <= 5 LIMIT 500000");
  EXPECT_EQ(exported["truncated"], false);
  Json numbers = data_of("sql_export", {{"sql", "SELECT total FROM orders WHERE id <= 2"}});
  // Numbers come as texts, and a whole real keeps its fraction: 2 * 1.5 is listed as "3.0".
  EXPECT_EQ(numbers["values"], Json::parse(R"(["1.5","3.0"])"));
  // The export is read-only whatever Edit-Mode says.
  set_edit_mode(true);
  EXPECT_FALSE(envelope_error("sql_export", {{"sql", "DELETE FROM orders"}}).empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 250);
}

TEST_F(SqlRunTest, ExportStopsAtTheLastWholeValueBeforeTheReplyCap) {
  exec("CREATE TABLE long_texts (body TEXT)");
  // SQLite's printf repeats the character 100 times here, so value i is 100 x's followed by i.
  // With quotes and commas the hundred values need about 10500 bytes, which is over the caps of
  // 2000 and 5000 and far below 1 MiB.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
       "INSERT INTO long_texts SELECT printf('%.100c', 'x') || i FROM n");
  const std::string sql = "SELECT body FROM long_texts";
  for (std::size_t cap : {std::size_t{2000}, std::size_t{5000}, std::size_t{1} << 20}) {
    // The handler is called directly because the cap is one of its arguments.
    auto text = handle_sql_export(*state_->connection, sql, cap);
    ASSERT_TRUE(text.ok()) << text.error();
    // The cap covers the whole reply text, envelope included, not just the values.
    EXPECT_LE(text->size(), cap);
    // Parsing also shows that a reply cut short is still complete JSON.
    Json envelope = Json::parse(text->view());
    const Json& data = envelope["data"];
    const bool cut = cap < (std::size_t{1} << 20);
    EXPECT_EQ(data["truncated"], cut) << cap;
    EXPECT_EQ(data["row_count"], data["values"].size()) << cap;
    EXPECT_EQ(data["values"].size() < 100, cut) << cap;
    // Whatever the cap, the values are whole and in order.
    for (std::size_t index = 0; index < data["values"].size(); ++index) {
      EXPECT_EQ(data["values"][index], std::string(100, 'x') + std::to_string(index + 1));
    }
  }
}

TEST_F(SqlRunTest, ExportValuesMatchTheRowsOfTheSameQuery) {
  // The column has no declared type, so SQLite applies no conversion and the values keep the
  // storage class they were inserted with.
  exec("CREATE TABLE mixed (v)");
  exec("INSERT INTO mixed VALUES (1), (2.5), (1e300), (NULL), ('t\xc3\xa9xt'), (X'0102'), (-7), (3.0)");
  // Texts long enough for the word-wise check, with an invalid byte or a NUL
  // past the first eight bytes.
  exec("INSERT INTO mixed VALUES ('a plain ascii text'), (CAST(X'6161616161616161626262FF63' AS TEXT)),"
       " (CAST(X'616161616161616100626262' AS TEXT)), ('eight by\xc3\xa9tes and more')");
  // The second query gives two columns the same name, so the export must take the first by
  // position and not pick up 'later'. The last one returns no rows but must still name its column.
  const char* queries[] = {"SELECT v FROM mixed", "SELECT v AS a, 'later' AS a FROM mixed", "DESCRIBE mixed",
                           "PRAGMA table_info(mixed)", "SELECT v FROM mixed WHERE 0"};
  for (const char* sql : queries) {
    Json exported = data_of("sql_export", {{"sql", sql}});
    Json rows = run(sql);
    Json expected = Json::array();
    // The rows are objects with sorted keys, so the first column has to come from the column list.
    std::string first = rows["columns"][0];
    for (const Json& row : rows["rows"]) {
      const Json& cell = row[first];
      if (cell.is_null()) continue;
      // A binary value is listed as its hexadecimal digits.
      expected.push_back(cell.is_string() ? cell.get<std::string>() : cell.contains("hex") ? cell["hex"].get<std::string>() : cell.dump());
    }
    EXPECT_EQ(exported["values"], expected) << sql;
    EXPECT_EQ(exported["column"], first) << sql;
    EXPECT_EQ(exported["row_count"], expected.size()) << sql;
  }
  EXPECT_FALSE(envelope_error("sql_export", {{"sql", "PRAGMA user_version = 3"}}).empty());
  EXPECT_EQ(scalar("PRAGMA user_version"), 0);
}

TEST(EsqlText, ChecksBeforeAnyRequest) {
  struct Case {
    const char* text;
    const char* outcome;  // the query posted, or the refusal
  };
  // Words are matched whole and without regard to case, even inside quotes: "drop table" in a
  // string is refused, but drop_count passes. The dotless i in one case is folded to I, so it
  // cannot hide INSERT. Semicolons at the very end are dropped, while "a; ;" with a blank between
  // them counts as more than one statement.
  const Case cases[] = {
      {"  FROM logs | LIMIT 5;;  ", "FROM logs | LIMIT 5"},
      {"row a = 1", "row a = 1"},
      {"FROM logs | WHERE drop_count > 1", "FROM logs | WHERE drop_count > 1"},
      {"FROM a; FROM b", "Only a single ES|QL statement is allowed."},
      {"FROM a; ;", "Only a single ES|QL statement is allowed."},
      {" ; ", "Query is empty."},
      {"FROM logs | WHERE x == \"drop table\"",
       "Keyword or API \"DROP\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"FROM logs/_Bulk", "Keyword or API \"_BULK\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"FROM x | ENRICH POLICY p",
       "Keyword or API \"ENRICH POLICY\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"FROM x | WHERE a == \"\xc4\xb1nsert \"",
       "Keyword or API \"INSERT\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"{\"query\": {}}", "Use ES|QL (e.g. FROM my-index | LIMIT 20). Query DSL JSON is not supported yet."},
      {"FROM(logs)", "Use ES|QL (e.g. FROM my-index | LIMIT 20). Query DSL JSON is not supported yet."},
  };
  for (const Case& c : cases) {
    auto query = esql_checked_query(c.text);
    // Query and refusal are compared through one field, so a refusal where a query was expected
    // shows its text in the failure.
    EXPECT_EQ(query.ok() ? *query : query.error(), c.outcome) << c.text;
  }
}

TEST(EsqlText, RowsFromTheReply) {
  Json values = Json::array();
  // 300 rows against a cap of 200 make the result truncated.
  for (int index = 0; index < 300; ++index) values.push_back(Json::array({index, Json::array({"a", "b"})}));
  // An entry that is not an array still counts as a row, and its cells come out null.
  values[1] = "not a row";
  // The middle column has no name and is left out. The cells are matched to the columns that
  // remain, so the second cell of a row lands under "tags".
  Json reply = {{"columns", Json::parse(R"([{"name":"n"},{"type":"x"},{"name":"tags"}])")}, {"values", values}};
  Json result = esql_query_result(reply, 200, "FROM x", 1.5);
  EXPECT_EQ(result["columns"], Json::parse(R"(["n","tags"])"));
  EXPECT_EQ(result["row_count"], 200);
  EXPECT_EQ(result["truncated"], true);
  // A cell that is itself an array is given as its JSON text, not as nested JSON.
  EXPECT_EQ(result["rows"][0], Json::parse(R"({"n":0,"tags":"[\"a\",\"b\"]"})"));
  EXPECT_EQ(result["rows"][1], Json::parse(R"({"n":null,"tags":null})"));
  EXPECT_FALSE(result.contains("affected_rows"));
  EXPECT_FALSE(result.contains("write"));
  EXPECT_EQ(result["sql"], "FROM x");

  // Two columns of one name each keep their own cells.
  Json repeated = {{"columns", Json::parse(R"([{"name":"host"},{"name":"host"}])")},
                   {"values", Json::parse(R"([["a", "b"]])")}};
  Json both = esql_query_result(repeated, 200, "FROM x", 1.0);
  // Without the suffix the second cell would overwrite the first under the same object key. The
  // raw strings use the delimiter j because "(2)" followed by a quote would end a plain one.
  EXPECT_EQ(both["columns"], Json::parse(R"j(["host","host (2)"])j"));
  EXPECT_EQ(both["rows"][0], Json::parse(R"j({"host":"a","host (2)":"b"})j"));
}

}  // namespace
}  // namespace qb
