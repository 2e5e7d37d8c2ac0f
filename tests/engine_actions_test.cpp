// The data actions on every SQL engine: the same cases run through the
// transport on SQLite, on the run's MariaDB server and on its PostgreSQL
// server, each in a database of its own, with the expectations that differ
// by engine written side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/sqlite_column_export.h"
#include "handlers/export_import.h"
#include "handlers/sql_run.h"
#include "support/column_collector.h"
#include "support/scratch_engine_fixture.h"
#include "support/written_export.h"

namespace qb {
namespace {

// One value per engine, in the order SQLite, MySQL, PostgreSQL.
template <class T>
struct PerEngine {
  T sqlite, mysql, postgres;
  const T& operator()(Engine engine) const {
    return engine == Engine::MySql ? mysql : engine == Engine::Postgres ? postgres : sqlite;
  }
};

class EngineActions : public testing::ScratchEngineTest {
 protected:
  EngineActions() : ScratchEngineTest(/*edit_mode=*/false) {}

  // A name quoted the way the engine's own DDL needs it.
  std::string q(const std::string& name) const {
    return is(Engine::MySql) ? "`" + name + "`" : "\"" + name + "\"";
  }

  // The table most cases use: 120 numbered rows and one row with a quote
  // and a backslash in its texts.
  void make_orders() {
    exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, name VARCHAR(40), note TEXT, qty INTEGER)");
    exec("CREATE INDEX orders_by_name ON orders (name)");
    std::string values;
    for (int id = 1; id <= 120; ++id) {
      const char* note = id % 3 == 0 ? "user_id here" : id % 3 == 1 ? "50% off" : "userXid";
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(id) + ", 'user" + std::to_string(id) + "', '" + note + "', " +
                std::to_string(id % 7) + ")";
    }
    exec("INSERT INTO orders (id, name, note, qty) VALUES " + values);
    exec(std::string("INSERT INTO orders (id, name, note, qty) VALUES (200, 'O''Brien', ") +
         (is(Engine::MySql) ? "'back\\\\slash'" : "'back\\slash'") + ", NULL)");
  }

  Json sql_run(const std::string& sql) { return data_of("sql_run", {{"sql", sql}}); }

  // The export written as its rows are read is the text of the one built
  // from row objects, byte for byte.
  void expect_written_export_as_built(const std::string& table, std::size_t cap = kMaxReplyBytes) {
    test::expect_written_export_as_built(*state_, table, cap);
  }
  std::int64_t count_rows(const std::string& table_sql) {
    Json value = scalar("SELECT COUNT(*) AS n FROM " + table_sql);
    return value.is_string() ? std::stoll(value.get<std::string>()) : value.get<std::int64_t>();
  }
};

TEST_P(EngineActions, TableListAndStructure) {
  make_orders();
  // The servers' row counts are estimates from their statistics, which the
  // servers' own background analysis may renew at any moment, also between
  // the table list and the structure below. Statistics made now stay.
  if (is(Engine::Postgres)) exec("ANALYZE orders");
  if (is(Engine::MySql)) scalar("ANALYZE TABLE orders");
  exec("CREATE TABLE " + q("select") + " (" + q("order") + " INTEGER NOT NULL, " + q("from") +
       " VARCHAR(10), PRIMARY KEY (" + q("from") + ", " + q("order") + "))");

  Json list = data_of("tables_list");
  if (!is(Engine::Sqlite)) {
    EXPECT_EQ(list["database"], scratch_->config().database);
  }
  EXPECT_EQ(list["table_count"], 2);
  ASSERT_EQ(list["tables"].size(), 2u);
  Json orders = list["tables"][0];
  EXPECT_EQ(orders["name"], "orders");
  EXPECT_EQ(list["tables"][1]["name"], "select");
  EXPECT_EQ(orders["engine"], (PerEngine<std::string>{"sqlite", "InnoDB", "postgres"}(engine())));
  EXPECT_EQ(orders["rows_approx"], !is(Engine::Sqlite));
  if (is(Engine::Sqlite)) {
    EXPECT_EQ(orders["rows_label"], "121");
  }
  EXPECT_TRUE(orders["size_label"].is_string());
  EXPECT_EQ(orders["rows_label"].get<std::string>().front() == '~', !is(Engine::Sqlite));

  Json structure = data_of("table_structure", {{"table", "orders"}});
  EXPECT_EQ(structure["table"], "orders");
  ASSERT_EQ(structure["columns"].size(), 4u);
  const PerEngine<std::vector<std::string>> types = {{"INTEGER", "VARCHAR(40)", "TEXT", "INTEGER"},
                                                      {"int(11)", "varchar(40)", "text", "int(11)"},
                                                      {"integer", "character varying(40)", "text", "integer"}};
  const std::vector<std::string> fields = {"id", "name", "note", "qty"};
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const Json& column = structure["columns"][index];
    EXPECT_EQ(column["field"], fields[index]);
    EXPECT_EQ(column["type"], types(engine())[index]);
    EXPECT_EQ(column["key"], index == 0 ? "PRI" : index == 1 && is(Engine::MySql) ? "MUL" : "");
  }
  if (!is(Engine::Sqlite)) {
    EXPECT_EQ(structure["columns"][0]["null"], "NO");
  }
  EXPECT_EQ(structure["columns"][1]["null"], "YES");
  std::vector<std::string> index_names;
  for (const Json& index : structure["indexes"]) index_names.push_back(index["name"]);
  EXPECT_EQ(index_names, (std::vector<std::string>{"PRIMARY", "orders_by_name"}));
  const std::string create_sql = structure["create_sql"];
  if (is(Engine::Postgres)) {
    EXPECT_EQ(create_sql,
              "CREATE TABLE \"orders\" (\n  \"id\" integer NOT NULL,\n  \"name\" character varying(40),\n"
              "  \"note\" text,\n  \"qty\" integer\n);");
  } else {
    EXPECT_EQ(create_sql.rfind(is(Engine::MySql) ? "CREATE TABLE `orders` (" : "CREATE TABLE orders (", 0), 0u)
        << create_sql;
  }
  EXPECT_EQ(structure["meta"]["name"], "orders");
  EXPECT_EQ(structure["meta"]["rows_label"], orders["rows_label"]);

  // A reserved word as table and column names, and a key of two columns
  // in its declared order.
  Json reserved = data_of("table_structure", {{"table", "select"}});
  ASSERT_EQ(reserved["columns"].size(), 2u);
  EXPECT_EQ(reserved["columns"][0]["field"], "order");
  EXPECT_EQ(reserved["columns"][0]["key"], "PRI");
  EXPECT_EQ(reserved["columns"][1]["key"], "PRI");
  ASSERT_FALSE(reserved["indexes"].empty());
  EXPECT_EQ(reserved["indexes"][0]["name"], "PRIMARY");
  EXPECT_EQ(reserved["indexes"][0]["columns"][0]["column"], "from");
  EXPECT_EQ(reserved["indexes"][0]["columns"][1]["column"], "order");

  EXPECT_EQ(rejection("table_structure", {{"table", std::string("order\0items", 11)}}), "Invalid identifier.");
}

TEST_P(EngineActions, NamesAreQuotedForTheEngine) {
  exec("CREATE TABLE " + q("select") + " (" + q("order") + " INTEGER PRIMARY KEY, " + q("group") + " TEXT)");
  exec("INSERT INTO " + q("select") + " VALUES (1, 'one'), (2, 'two')");
  Json page = data_of("table_browse", {{"table", "select"}, {"order_by", "order"}, {"order", "desc"}});
  // SQLite breaks ties by the rowid, so that paging on from a page's end
  // gives the rows of the offset; on the servers the sort column is the
  // key, which is then not repeated.
  const std::string tie_break = engine() == Engine::Sqlite ? ", rowid DESC" : "";
  EXPECT_EQ(page["sql"],
            "SELECT * FROM " + q("select") + " ORDER BY " + q("order") + " DESC" + tie_break + " LIMIT 50 OFFSET 0");
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["columns"], Json::array({"order", "group"}));
  EXPECT_EQ(page["rows"][0]["group"], "two");
  EXPECT_EQ(page["pk_columns"], Json::array({"order"}));

  Json exported = data_of("table_export", {{"table", "select"}});
  EXPECT_EQ(exported["row_count"], 2);

  // Quotes and backticks inside a name stay inside the quoted name.
  for (const char* name : {"a`b", "a\"b", "a'b", "x`; DROP TABLE `select`; --", "x\"; DROP TABLE \"select\"; --"}) {
    EXPECT_FALSE(rejection("table_browse", {{"table", name}}).empty()) << name;
    (void)call("table_browse", {{"table", "select"}, {"order_by", name}});
  }
  EXPECT_EQ(count_rows(q("select")), 2);
}

// A name from the catalogue is one identifier on every engine: a table and
// a column whose names hold a dot go through every table action.
TEST_P(EngineActions, DottedNamesAreOneName) {
  exec("CREATE TABLE " + q("sales.2024") + " (id INTEGER PRIMARY KEY, " + q("price.usd") + " INTEGER, item TEXT)");
  exec("INSERT INTO " + q("sales.2024") + " VALUES (1, 30, 'pen'), (2, 10, 'ink'), (3, 20, 'pad')");

  Json list = data_of("tables_list");
  ASSERT_EQ(list["tables"].size(), 1u);
  EXPECT_EQ(list["tables"][0]["name"], "sales.2024");
  Json structure = data_of("table_structure", {{"table", "sales.2024"}});
  ASSERT_EQ(structure["columns"].size(), 3u);
  EXPECT_EQ(structure["columns"][1]["field"], "price.usd");

  Json sorted = data_of("table_browse", {{"table", "sales.2024"}, {"order_by", "price.usd"}});
  // Rows that share a price keep their place by the table's key.
  const std::string tie_break = engine() == Engine::Sqlite ? ", rowid ASC" : ", " + q("id") + " ASC";
  EXPECT_EQ(sorted["sql"], "SELECT * FROM " + q("sales.2024") + " ORDER BY " + q("price.usd") + " ASC" + tie_break +
                               " LIMIT 50 OFFSET 0");
  ASSERT_EQ(sorted["rows"].size(), 3u);
  EXPECT_EQ(sorted["rows"][0]["item"], "ink");
  Json searched = data_of("table_browse", {{"table", "sales.2024"}, {"search", "30"}});
  EXPECT_EQ(searched["total"], 1);
  EXPECT_EQ(data_of("table_export", {{"table", "sales.2024"}})["row_count"], 3);
  EXPECT_EQ(data_of("column_values", {{"table", "sales.2024"}, {"column", "price.usd"}})["values"].size(), 3u);

  set_edit_mode(true);
  Json edited = data_of("cell_update", {{"table", "sales.2024"}, {"column", "price.usd"}, {"value", "35"},
                                        {"pk", R"({"id": 1})"}});
  EXPECT_EQ(edited["affected_rows"], 1);
  EXPECT_EQ(count_rows(q("sales.2024") + " WHERE " + q("price.usd") + " = 35"), 1);
}

// A column the host puts into SQL must be one of the table's: SQLite would
// read an unknown double-quoted name as a text and answer as if it worked.
TEST_P(EngineActions, UnknownColumnsAreRefused) {
  make_orders();
  const PerEngine<std::string> refusal = {"no such column: nocol", "Unknown column 'nocol'",
                                          "column \"nocol\" does not exist"};
  EXPECT_NE(rejection("column_values", {{"table", "orders"}, {"column", "nocol"}}).find(refusal(engine())),
            std::string::npos);
  EXPECT_NE(rejection("table_browse", {{"table", "orders"}, {"order_by", "nocol"}}).find(refusal(engine())),
            std::string::npos);
  // An unknown table is named as such, not its column.
  const PerEngine<std::string> no_table = {"no such table: notab", "notab' doesn't exist",
                                           "relation \"notab\" does not exist"};
  EXPECT_NE(rejection("table_browse", {{"table", "notab"}, {"order_by", "id"}}).find(no_table(engine())),
            std::string::npos);
  // The engine's own letter-case rule for names still holds.
  if (!is(Engine::Postgres)) {
    EXPECT_EQ(data_of("table_browse", {{"table", "orders"}, {"order_by", "QTY"}})["rows"].size(), 50u);
    EXPECT_EQ(data_of("column_values", {{"table", "orders"}, {"column", "Qty"}})["values"].size(), 8u);
  }
}

// Statements that carry their own comment or row limit run as the engine
// reads them; a PRAGMA that only reads is a read.
TEST_P(EngineActions, StatementsRunAsTheEngineReadsThem) {
  struct Case {
    std::string sql;
    std::string column;
    std::string first_value;  // as compact JSON text
    std::size_t rows;
  };
  const PerEngine<std::vector<Case>> cases = {
      {{"PRAGMA journal_mode", "journal_mode", "\"delete\"", 1}, {"PRAGMA main.journal_mode", "journal_mode", "\"delete\"", 1}},
      {{"SELECT 5--2 AS r", "r", "\"7\"", 1},
       {"SELECT 5-- 2\n AS r", "r", "\"5\"", 1},
       {"SELECT 1 AS a FETCH FIRST 1 ROWS ONLY", "a", "\"1\"", 1},
       {"SELECT seq AS n FROM seq_1_to_300 OFFSET 0 ROWS", "n", "\"1\"", 200}},
      {{"SELECT 5--2 AS r", "?column?", "5", 1},
       {"SELECT 1 AS a FETCH FIRST 1 ROWS ONLY", "a", "1", 1},
       {"SELECT n FROM generate_series(1, 300) AS n OFFSET 0 ROWS", "n", "1", 200},
       {"SELECT n FROM generate_series(1, 300) AS n FETCH NEXT 1000 ROWS ONLY", "n", "1", 200}},
  };
  for (const Case& test : cases(engine())) {
    Json result = sql_run(test.sql);
    ASSERT_TRUE(result.is_object()) << test.sql;
    ASSERT_EQ(result["rows"].size(), test.rows) << test.sql << " ran as " << result["sql"];
    EXPECT_EQ(result["rows"][0][test.column].dump(), test.first_value) << test.sql;
  }
  if (is(Engine::Sqlite)) {
    EXPECT_EQ(envelope_error("sql_run", {{"sql", "PRAGMA journal_mode = wal"}}), kReadOnlyRefusal);
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "delete");
  }
}

struct TypedCell {
  const char* column_type;
  const char* literal;
  Json expected;
};

TEST_P(EngineActions, ValuesOfEveryCommonColumnType) {
  // MySQL's text protocol hands every value over as the server's own text;
  // PostgreSQL converts whole numbers, double precision and booleans and
  // keeps the text form of every other type; SQLite keeps its storage class.
  const PerEngine<std::vector<TypedCell>> cells = {
      {
          {"INTEGER", "42", 42},
          {"INTEGER", "-7", -7},
          {"REAL", "1.5", 1.5},
          {"NUMERIC", "3.5", 3.5},
          {"TEXT", "'caf\u00e9'", "caf\u00e9"},
          {"BLOB", "x'010203'", Json{{"hex", "010203"}}},
          {"DATE", "'2024-01-31'", "2024-01-31"},
          {"BOOLEAN", "1", 1},
          {"TEXT", "NULL", nullptr},
      },
      {
          {"INT", "42", "42"},
          {"BIGINT", "-9000000000", "-9000000000"},
          {"SMALLINT", "7", "7"},
          {"DECIMAL(5,2)", "3.5", "3.50"},
          {"DOUBLE", "1.5", "1.5"},
          {"FLOAT", "0.5", "0.5"},
          {"DATE", "'2024-01-31'", "2024-01-31"},
          {"TIME", "'12:30:00'", "12:30:00"},
          {"DATETIME", "'2024-01-31 12:30:00'", "2024-01-31 12:30:00"},
          {"TIMESTAMP", "'2024-01-31 12:30:00'", "2024-01-31 12:30:00"},
          {"YEAR", "2024", "2024"},
          {"BOOLEAN", "TRUE", "1"},
          {"VARCHAR(20)", "'caf\u00e9'", "caf\u00e9"},
          {"TEXT", "'a\\\\b'", "a\\b"},
          {"ENUM('red','green')", "'green'", "green"},
          {"JSON", "'{\"a\": 1}'", "{\"a\": 1}"},
          {"BLOB", "x'616263'", Json{{"hex", "616263"}}},
          {"VARBINARY(4)", "x'ff'", Json{{"hex", "ff"}}},
          {"TEXT", "NULL", nullptr},
      },
      {
          {"INTEGER", "42", 42},
          {"BIGINT", "-9000000000", -9000000000LL},
          {"SMALLINT", "7", "7"},
          {"NUMERIC(5,2)", "3.5", "3.50"},
          {"DOUBLE PRECISION", "1.5", 1.5},
          {"DOUBLE PRECISION", "'NaN'", "NaN"},
          {"DOUBLE PRECISION", "'Infinity'", "Infinity"},
          {"DOUBLE PRECISION", "'-Infinity'", "-Infinity"},
          {"REAL", "0.5", "0.5"},
          {"BOOLEAN", "TRUE", true},
          {"DATE", "'2024-01-31'", "2024-01-31"},
          {"TIME", "'12:30:00'", "12:30:00"},
          {"TIMESTAMP", "'2024-01-31 12:30:00'", "2024-01-31 12:30:00"},
          {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
          {"JSONB", "'{\"a\": 1}'", "{\"a\": 1}"},
          {"INTEGER[]", "'{1,2}'", "{1,2}"},
          {"VARCHAR(20)", "'caf\u00e9'", "caf\u00e9"},
          {"CHAR(3)", "'ab'", "ab "},
          {"TEXT", "'a\\b'", "a\\b"},
          {"BYTEA", "'\\x010203'", Json{{"hex", "010203"}}},
          {"BYTEA", "NULL", nullptr},
          {"TEXT", "NULL", nullptr},
      }};
  const auto& cases = cells(engine());
  std::string columns;
  std::string values;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    if (index > 0) {
      columns += ", ";
      values += ", ";
    }
    columns += "c" + std::to_string(index) + " " + cases[index].column_type;
    values += cases[index].literal;
  }
  exec("CREATE TABLE typed (" + columns + ")");
  exec("INSERT INTO typed VALUES (" + values + ")");
  Json result = sql_run("SELECT * FROM typed");
  ASSERT_EQ(result["rows"].size(), 1u);
  const Json& row = result["rows"][0];
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(row["c" + std::to_string(index)], cases[index].expected) << cases[index].column_type;
  }
  // The browse grid and the export see the same values.
  EXPECT_EQ(data_of("table_browse", {{"table", "typed"}})["rows"][0], row);
  EXPECT_EQ(data_of("table_export", {{"table", "typed"}})["rows"][0], row);
  expect_written_export_as_built("typed");
}

TEST_P(EngineActions, TheWrittenExportIsTheBuiltOneByteForByte) {
  // The columns' result order is not their keys' order ("Z" sorts first).
  exec("CREATE TABLE odd (id INTEGER PRIMARY KEY, big BIGINT, t TEXT, " + q("Z") + " INTEGER, a TEXT)");
  const std::string control = is(Engine::Postgres) ? "chr(1)" : is(Engine::MySql) ? "CHAR(1)" : "char(1)";
  const std::string concat = is(Engine::MySql) ? "CONCAT('a', " + control + ", 'b')" : "'a' || " + control + " || 'b'";
  exec("INSERT INTO odd VALUES (1, 9223372036854775807, 'quote \" ✓ 😀 é', NULL, 'x'),"
       " (2, -9007199254740993, " + concat + ", 7, NULL), (3, 9007199254740991, '', -1, 'tab\there')");
  for (bool edit_mode : {false, true}) {
    set_edit_mode(edit_mode);
    SCOPED_TRACE(edit_mode ? "in Edit-Mode" : "read-only");
    for (const char* table : {"odd", "no_such_table", "order-items"}) expect_written_export_as_built(table);
    // Budgets that cut the rows before each of them, and one that fits them all.
    for (std::size_t extra : {0, 60, 120, 180, 4000}) expect_written_export_as_built("odd", kReplyEnvelopeBytes + extra);
  }
}

TEST_P(EngineActions, BrowseSearchMatchesTextWithEscapedWildcards) {
  make_orders();
  struct Case {
    const char* term;
    std::int64_t total;
  };
  const Case cases[] = {
      {"50%", 40},           // the % is a plain character: only "50% off"
      {"user_id", 40},       // the _ is a plain character: not "userXid"
      {"O'Brien", 1},        // a quote inside the pattern
      {"o'brien", 1},        // letter case as LIKE / ILIKE compare it
      {"back\\slash", 1},    // a backslash inside the pattern
      {"user1", 32},         // user1, user10..19, user100..120 by name
      {"nothing like it", 0},
  };
  for (const Case& c : cases) {
    Json page = data_of("table_browse", {{"table", "orders"}, {"search", c.term}, {"per_page", 200}});
    EXPECT_EQ(page["mode"], "search") << c.term;
    EXPECT_EQ(page["total"], c.total) << c.term;
    EXPECT_EQ(page["rows"].size(), static_cast<std::size_t>(c.total)) << c.term;
    EXPECT_EQ(page["search"], c.term);
  }
  Json page = data_of("table_browse", {{"table", "orders"}, {"search", "50%"}});
  const std::string sql = page["sql"];
  const char* like = is(Engine::Postgres) ? " ILIKE '%50!%%' ESCAPE '!'" : " LIKE '%50!%%' ESCAPE '!'";
  EXPECT_NE(sql.find(like), std::string::npos) << sql;
  EXPECT_EQ(page["pk_columns"], Json::array({"id"}));

  // Without a search the total comes from the engine's own count or estimate.
  Json plain = data_of("table_browse", {{"table", "orders"}, {"page", 3}, {"per_page", 50}});
  EXPECT_EQ(plain["mode"], "offset");
  EXPECT_EQ(plain["rows"].size(), 21u);
  EXPECT_EQ(plain["has_more"], false);
  if (is(Engine::Sqlite)) {
    EXPECT_EQ(plain["total"], 121);
  }
  EXPECT_TRUE(plain["total"].is_number_integer()) << plain["total"];
}

// A write that gets past the text guard inside a function call; SQLite has
// no SQL-defined functions, so there the guard is the only gate.
std::vector<std::string> writing_function_sql(Engine engine) {
  if (engine == Engine::MySql) {
    return {"CREATE FUNCTION wipe_orders() RETURNS INT MODIFIES SQL DATA BEGIN DELETE FROM orders; RETURN 1; END"};
  }
  if (engine == Engine::Postgres) {
    return {"CREATE FUNCTION wipe_orders() RETURNS integer LANGUAGE sql AS 'DELETE FROM orders RETURNING 1'"};
  }
  return {};
}

// The refusal of SELECT wipe_orders() with Edit-Mode off: on MariaDB the
// function's body is read first and its DELETE refused before it runs; the
// other servers refuse the write inside the read-only transaction.
std::string wipe_refusal(DbConnection& connection) {
  if (connection.engine() != Engine::MySql) return kReadOnlyRefusal;
  return "The stored function `" + current_database(connection) +
         "`.`wipe_orders` runs \"DELETE FROM orders\", which is not a read: it may change the server beyond this "
         "read-only run. Turn on Edit-Mode to run it.";
}

TEST_P(EngineActions, GuardedRunsAndTheReadOnlyBackstop) {
  make_orders();
  Json capped = sql_run("SELECT * FROM orders");
  EXPECT_EQ(capped["sql"], "SELECT * FROM orders LIMIT 200");
  EXPECT_EQ(capped["row_count"], 121);
  EXPECT_EQ(capped["truncated"], false);

  const std::string update = "UPDATE orders SET note = 'x' WHERE id <= 3";
  EXPECT_NE(envelope_error("sql_run", {{"sql", update}}).find("Statement type \"UPDATE\""), std::string::npos);
  EXPECT_EQ(count_rows("orders WHERE note = 'x'"), 0);

  for (const std::string& sql : writing_function_sql(engine())) exec(sql);
  if (!is(Engine::Sqlite)) {
    EXPECT_EQ(envelope_error("sql_run", {{"sql", "SELECT wipe_orders()"}}), wipe_refusal(*state_->connection));
    EXPECT_EQ(count_rows("orders"), 121) << "the refused write left the table unchanged";
    // The session is writable again for what the host itself runs.
    exec("UPDATE orders SET qty = 9 WHERE id = 1");
    EXPECT_EQ(count_rows("orders WHERE qty = 9"), 1);
  }

  set_edit_mode(true);
  Json written = sql_run(update);
  EXPECT_EQ(written["write"], true);
  EXPECT_EQ(written["affected_rows"], 3);
  EXPECT_EQ(count_rows("orders WHERE note = 'x'"), 3);
  if (!is(Engine::Sqlite)) {
    EXPECT_EQ(sql_run("SELECT wipe_orders() AS done")["rows"][0]["done"], is(Engine::MySql) ? Json("1") : Json(1));
    EXPECT_EQ(count_rows("orders"), 0);
  }

  // DESCRIBE: MySQL runs its own statement, PostgreSQL and SQLite rewrite it.
  Json described = sql_run("DESCRIBE orders");
  const PerEngine<std::string> first_column = {"cid", "Field", "field"};
  ASSERT_FALSE(described["columns"].empty());
  EXPECT_EQ(described["columns"][0], first_column(engine()));
  EXPECT_EQ(described["row_count"], 4);
}

TEST_P(EngineActions, SqlExportGivesTheFirstColumnAsTexts) {
  make_orders();
  Json exported = data_of("sql_export", {{"sql", "SELECT qty, name FROM orders ORDER BY id"}});
  EXPECT_EQ(exported["column"], "qty");
  EXPECT_EQ(exported["row_count"], 120) << "the null is skipped";
  EXPECT_EQ(exported["values"][0], "1");
  EXPECT_EQ(exported["values"][6], "0");
  EXPECT_EQ(exported["sql"], "SELECT qty, name FROM orders ORDER BY id LIMIT 500000");
  EXPECT_EQ(exported["truncated"], false);

  Json names = data_of("sql_export", {{"sql", "SELECT note FROM orders WHERE id = 200"}});
  EXPECT_EQ(names["values"], Json::array({"back\\slash"}));
  set_edit_mode(true);
  EXPECT_NE(envelope_error("sql_export", {{"sql", "DELETE FROM orders"}}).find("DELETE"), std::string::npos)
      << "the export is read-only whatever Edit-Mode says";
  EXPECT_EQ(count_rows("orders"), 121);
}

// The export as the general path builds it from the rows of the same run:
// the first column's values, a text unchanged and any other value as its
// JSON text, nulls skipped.
Json export_from_rows(const Json& result) {
  Json column = result["columns"].empty() ? Json(nullptr) : result["columns"][0];
  Json values = Json::array();
  for (const Json& row : result["rows"]) {
    if (!column.is_string() || !row.contains(column.get<std::string>())) continue;
    const Json& cell = row[column.get<std::string>()];
    if (cell.is_null()) continue;
    // A binary value is listed as its hexadecimal digits.
    const bool binary = cell.is_object() && cell.contains("hex");
    values.push_back(cell.is_string() ? cell.get<std::string>() : binary ? cell["hex"].get<std::string>() : dump_json(cell));
  }
  std::size_t count = values.size();
  return Json{{"column", column},
              {"values", values},
              {"row_count", count},
              {"truncated", result["truncated"]},
              {"sql", result["sql"]}};
}

// The engine's own first-column reader, called directly, so that a case
// which silently fell back to the general path is noticed.
std::optional<ColumnTexts> read_first_column(DbConnection& connection, const std::string& sql) {
  testing::ColumnCollector sink;
  switch (connection.engine()) {
    case Engine::MySql: return mysql_query_first_column(connection.mysql(), sql, kExportRowCap, sink);
    case Engine::Postgres: return pg_query_first_column(connection.pg(), sql, kExportRowCap, sink);
    default: return sqlite_query_first_column(connection.sqlite(), sql, kExportRowCap, sink);
  }
}

TEST_P(EngineActions, SqlExportReadsTheSameValuesAsTheRowsPath) {
  // Per engine: the table and its rows of awkward cells (quotes, backslashes,
  // nulls, wide and negative numbers, booleans, bytes, invalid UTF-8 and a
  // non-finite double on MySQL and PostgreSQL), and a query of 500,001 rows.
  struct Setup {
    std::string table, rows, many;
  };
  const PerEngine<Setup> setups = {
      {"id INTEGER PRIMARY KEY, t TEXT, n INTEGER, d REAL, b BOOLEAN, raw BLOB",
       "(1, 'O''Brien', 42, 1.5, TRUE, x'0102'), (2, 'back\\slash', -9000000000, 0.1, FALSE, NULL),"
       " (3, NULL, NULL, NULL, NULL, NULL), (4, 'caf\u00e9 \"quoted\"', 0, 1e300, TRUE, x''),"
       " (5, '', 7, -2.5, FALSE, CAST(x'61ff62' AS TEXT))",
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500001) SELECT x FROM c"},
      {"id INT PRIMARY KEY, t TEXT, n BIGINT, d DOUBLE, b BOOLEAN, raw VARBINARY(20)",
       "(1, 'O''Brien', 42, 1.5, TRUE, x'61ff62'), (2, 'back\\\\slash', -9000000000, 0.1, FALSE, NULL),"
       " (3, NULL, NULL, NULL, NULL, NULL), (4, 'caf\u00e9 \"quoted\"', 0, 1e300, TRUE, x'c3'),"
       " (5, '', 7, -2.5, FALSE, x'')",
       "SELECT seq FROM seq_1_to_500001"},
      {"id INTEGER PRIMARY KEY, t TEXT, n BIGINT, d DOUBLE PRECISION, b BOOLEAN, raw BYTEA",
       "(1, 'O''Brien', 42, 1.5, TRUE, '\\x0102'), (2, 'back\\slash', -9000000000, 0.1, FALSE, NULL),"
       " (3, NULL, NULL, NULL, NULL, NULL), (4, 'caf\u00e9 \"quoted\"', 0, 1e300, TRUE, '\\x'),"
       " (5, '', 7, 'NaN', FALSE, '\\xff')",
       "SELECT x FROM generate_series(1, 500001) AS x"}};
  const Setup& setup = setups(engine());
  exec("CREATE TABLE awkward (" + setup.table + ")");
  exec("INSERT INTO awkward (id, t, n, d, b, raw) VALUES " + setup.rows);
  const std::vector<std::string> queries = {
      "SELECT t FROM awkward ORDER BY id",
      "SELECT n, t FROM awkward ORDER BY id",
      "SELECT d FROM awkward ORDER BY id",
      "SELECT b FROM awkward ORDER BY id",
      "SELECT raw FROM awkward ORDER BY id",
      // Two columns of one name: each keeps its own key, the first is listed.
      "SELECT t AS a, n AS a FROM awkward ORDER BY id",
      "SELECT n AS a, t, d AS a FROM awkward ORDER BY id",
      "SELECT t FROM awkward WHERE id > 100",
      setup.many,
  };
  for (const std::string& sql : queries) {
    auto general = run_sql(*state_->connection, sql, /*edit_mode=*/false, /*for_export=*/true);
    ASSERT_TRUE(general.ok()) << sql << ": " << general.error();
    Json expected = export_from_rows(*general);
    Json exported = data_of("sql_export", {{"sql", sql}});
    ASSERT_TRUE(exported.contains("elapsed_ms")) << sql;
    exported.erase("elapsed_ms");
    EXPECT_EQ(exported, expected) << sql;
    EXPECT_TRUE(read_first_column(*state_->connection, (*general)["sql"]).has_value())
        << sql << ": the export took the general path";
  }
  Json many = data_of("sql_export", {{"sql", setup.many}});
  EXPECT_EQ(many["row_count"], kExportRowCap);
  EXPECT_EQ(many["truncated"], true);
  EXPECT_EQ(many["values"].back(), "500000");
  // Cut by the reply's size, the rows still arriving are read and dropped:
  // the values sent are whole and the session takes the next statement.
  auto cut = handle_sql_export(*state_->connection, setup.many, 4096);
  ASSERT_TRUE(cut.ok()) << cut.error();
  Json cut_data = Json::parse(cut->view())["data"];
  EXPECT_EQ(cut_data["truncated"], true);
  EXPECT_EQ(cut_data["row_count"], cut_data["values"].size());
  EXPECT_EQ(cut_data["values"].front(), many["values"].front());
  EXPECT_EQ(data_of("sql_run", {{"sql", "SELECT 1 AS one"}})["row_count"], 1);
  if (is(Engine::MySql)) {
    Json raw = data_of("sql_export", {{"sql", "SELECT raw FROM awkward ORDER BY id"}});
    EXPECT_EQ(raw["values"], Json::array({"61ff62", "c3", ""})) << "binary values are listed as their bytes";
  }

  // A failing run reports the general path's words, and a write that gets
  // past the guard is refused and leaves the table unchanged.
  const std::string missing = "SELECT t FROM no_such_table";
  EXPECT_EQ(envelope_error("sql_export", {{"sql", missing}}),
            run_sql(*state_->connection, missing, false, true).error());
  make_orders();
  for (const std::string& sql : writing_function_sql(engine())) exec(sql);
  if (!is(Engine::Sqlite)) {
    EXPECT_EQ(envelope_error("sql_export", {{"sql", "SELECT wipe_orders()"}}), wipe_refusal(*state_->connection));
    EXPECT_EQ(count_rows("orders"), 121);
    exec("UPDATE orders SET qty = 9 WHERE id = 1");
    EXPECT_EQ(count_rows("orders WHERE qty = 9"), 1) << "the session is writable again";
  }
}

TEST_P(EngineActions, TableExportStopsAtTwoThousandRows) {
  exec("CREATE TABLE many (id INTEGER PRIMARY KEY, v TEXT)");
  std::string values;
  for (int id = 1; id <= 2100; ++id) {
    if (!values.empty()) values += ", ";
    values += "(" + std::to_string(id) + ", 'v" + std::to_string(id) + "')";
  }
  exec("INSERT INTO many (id, v) VALUES " + values);
  Json exported = data_of("table_export", {{"table", "many"}});
  EXPECT_EQ(exported["row_count"], 2000);
  EXPECT_EQ(exported["truncated"], true);
  EXPECT_EQ(exported["columns"], Json::array({"id", "v"}));
  EXPECT_EQ(exported["table"], "many");
  expect_written_export_as_built("many");
  exec("DELETE FROM many WHERE id > 1500");
  expect_written_export_as_built("many");
}

TEST_P(EngineActions, ImportAndCellUpdateKeepQuotesAndBackslashes) {
  exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(60) UNIQUE, extra TEXT)");
  set_edit_mode(true);
  const std::string tricky = "O'Brien \\ C:\\dir\\ \\' ''";
  Json rows = Json::array({Json::array({1, tricky, "C:\\temp\\new"}), Json::array({2, "plain", nullptr}),
                           Json::array({3, "short"})});
  Json imported = data_of("table_import", {{"table", "people"}, {"columns", R"(["id","name","extra"])"},
                                           {"rows", rows.dump()}});
  EXPECT_EQ(imported["inserted"], 3);
  EXPECT_EQ(scalar("SELECT name FROM people WHERE id = 1"), tricky);
  EXPECT_EQ(scalar("SELECT extra FROM people WHERE id = 1"), "C:\\temp\\new");
  EXPECT_EQ(count_rows("people WHERE extra IS NULL"), 2);

  // A failing row undoes the whole import and is named.
  auto duplicate = call("table_import", {{"table", "people"}, {"columns", R"(["id","name"])"},
                                         {"rows", R"([[10,"a"],[11,"b"],[12,"plain"]])"}});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().rfind("Row 3: ", 0), 0u) << duplicate.error();
  EXPECT_EQ(count_rows("people"), 3);

  const std::string value = "it's \\ back\\slash\\";
  Json updated = data_of("cell_update", {{"table", "people"}, {"column", "extra"}, {"value", value},
                                         {"pk", R"({"id": 2})"}});
  EXPECT_EQ(updated["affected_rows"], 1);
  const std::string literal = is(Engine::MySql) ? "'it''s \\\\ back\\\\slash\\\\'" : "'it''s \\ back\\slash\\'";
  EXPECT_EQ(updated["sql"], "UPDATE " + q("people") + " SET " + q("extra") + " = " + literal + " WHERE " + q("id") +
                                " = 2");
  EXPECT_EQ(scalar("SELECT extra FROM people WHERE id = 2"), value);

  // A text key with the same characters finds its row.
  exec("CREATE TABLE tags (code VARCHAR(40) PRIMARY KEY, label TEXT)");
  exec(std::string("INSERT INTO tags VALUES (") + (is(Engine::MySql) ? "'a''b\\\\c'" : "'a''b\\c'") + ", 'old')");
  Json by_text = data_of("cell_update", {{"table", "tags"}, {"column", "label"}, {"value", "new"},
                                         {"pk", Json{{"code", "a'b\\c"}}.dump()}});
  EXPECT_EQ(by_text["affected_rows"], 1);
  EXPECT_EQ(scalar("SELECT label FROM tags"), "new");
  Json to_null = data_of("cell_update", {{"table", "tags"}, {"column", "label"}, {"is_null", "1"},
                                         {"pk", Json{{"code", "a'b\\c"}}.dump()}});
  EXPECT_EQ(to_null["affected_rows"], 1);
  EXPECT_EQ(count_rows("tags WHERE label IS NULL"), 1);
}

TEST_P(EngineActions, ColumnValuesMostFrequentFirst) {
  make_orders();
  Json values = data_of("column_values", {{"table", "orders"}, {"column", "note"}});
  EXPECT_EQ(values["columns"], Json::array({"value", "cnt"}));
  ASSERT_EQ(values["values"].size(), 4u);
  // PostgreSQL counts in bigint, which it hands over as a number; MySQL's
  // text protocol gives the count as text.
  const Json forty = is(Engine::MySql) ? Json("40") : Json(40);
  EXPECT_EQ(values["values"][0]["cnt"], forty);
  EXPECT_EQ(values["values"][3]["value"], "back\\slash");

  Json searched = data_of("column_values", {{"table", "orders"}, {"column", "note"}, {"search", "k\\s"}});
  ASSERT_EQ(searched["values"].size(), 1u);
  EXPECT_EQ(searched["values"][0]["value"], "back\\slash");
  Json quoted = data_of("column_values", {{"table", "orders"}, {"column", "name"}, {"search", "'b"}, {"limit", 0}});
  ASSERT_EQ(quoted["values"].size(), 1u);
  EXPECT_EQ(quoted["values"][0]["value"], "O'Brien");
  EXPECT_EQ(rejection("column_values", {{"table", "orders"}, {"column", std::string("note\0", 5)}}),
            "Invalid identifier.");
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineActions, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

// Engine-specific catalogue cases through the same transport.
class MysqlActions : public EngineActions {};
class PgActions : public EngineActions {};

TEST_P(MysqlActions, AViewIsListedAndDescribed) {
  make_orders();
  exec("CREATE VIEW recent AS SELECT id, name FROM orders WHERE id > 100");
  Json list = data_of("tables_list");
  ASSERT_EQ(list["tables"].size(), 2u);
  Json view = list["tables"][1];
  EXPECT_EQ(view["name"], "recent");
  EXPECT_EQ(view["engine"], "");
  EXPECT_EQ(view["rows"], 0);
  EXPECT_EQ(view["rows_approx"], false);
  EXPECT_EQ(view["comment"], "VIEW");
  EXPECT_EQ(view["rows_label"], "0");

  Json structure = data_of("table_structure", {{"table", "recent"}});
  const std::string create_sql = structure["create_sql"];
  EXPECT_EQ(create_sql.rfind("CREATE ", 0), 0u);
  EXPECT_NE(create_sql.find(" VIEW `recent` AS select"), std::string::npos) << create_sql;
  EXPECT_EQ(structure["columns"].size(), 2u);
  EXPECT_TRUE(structure["indexes"].empty());
  EXPECT_EQ(structure["meta"]["comment"], "VIEW");

  Json page = data_of("table_browse", {{"table", "recent"}, {"search", "user11"}});
  EXPECT_EQ(page["total"], 10);
  EXPECT_EQ(page["pk_columns"], Json::array());
  EXPECT_EQ(data_of("table_browse", {{"table", "recent"}})["rows"].size(), 21u);
}

TEST_P(PgActions, ATableInAnotherSchema) {
  make_orders();
  exec("CREATE SCHEMA archive");
  exec("CREATE TABLE archive.old_orders (id INTEGER PRIMARY KEY, note TEXT)");
  exec("INSERT INTO archive.old_orders VALUES (1, 'kept'), (2, 'also kept')");
  exec("CREATE TABLE archive.orders (id INTEGER PRIMARY KEY)");

  Json list = data_of("tables_list");
  ASSERT_EQ(list["tables"].size(), 1u) << "only the current schema is listed";
  EXPECT_EQ(list["tables"][0]["name"], "orders");
  // The reply is that of the established table-list query, run as it stands.
  auto listed = query_rows(*state_->connection, kPgTableListQuery);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->columns, (std::vector<std::string>{"name", "total_bytes", "data_bytes", "rows"}));
  ASSERT_EQ(listed->rows.size(), 1u);
  EXPECT_EQ(listed->rows[0]["name"], "orders");
  EXPECT_EQ(listed->rows[0]["data_bytes"], list["tables"][0]["data_length"]);

  // The catalogue looks in the current schema only.
  Json hidden = data_of("table_structure", {{"table", "old_orders"}});
  EXPECT_EQ(hidden["meta"], nullptr);
  EXPECT_EQ(hidden["columns"], Json::array());
  EXPECT_EQ(hidden["indexes"], Json::array());
  EXPECT_EQ(hidden["create_sql"], "CREATE TABLE \"old_orders\" (\n\n);");
  Json same_name = data_of("table_structure", {{"table", "orders"}});
  EXPECT_EQ(same_name["columns"].size(), 4u) << "the other schema's orders is not mixed in";

  // A table name is one identifier: a dotted name does not reach into the
  // other schema.
  EXPECT_NE(rejection("table_browse", {{"table", "archive.old_orders"}}).find("\"archive.old_orders\""),
            std::string::npos);

  // orders exists in two schemas: the statistics give no single total.
  exec("ANALYZE orders");
  exec("ANALYZE archive.orders");
  Json ambiguous = data_of("table_browse", {{"table", "orders"}});
  EXPECT_EQ(ambiguous["rows"].size(), 50u);
  EXPECT_EQ(ambiguous["pk_columns"], Json::array({"id"}));

  // With the other schema first on the search path it becomes the current one.
  exec("SET search_path TO archive, public");
  Json archived = data_of("tables_list");
  ASSERT_EQ(archived["tables"].size(), 2u);
  EXPECT_EQ(archived["tables"][0]["name"], "old_orders");
  EXPECT_EQ(data_of("table_structure", {{"table", "old_orders"}})["columns"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, MysqlActions, ::testing::Values(Engine::MySql),
                         [](const ::testing::TestParamInfo<Engine>&) { return std::string("mysql"); });
INSTANTIATE_TEST_SUITE_P(Engines, PgActions, ::testing::Values(Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>&) { return std::string("postgres"); });

}  // namespace
}  // namespace qb
