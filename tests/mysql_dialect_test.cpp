// The MySQL engine against the throwaway MariaDB server of the test run.
// Every test works in a database of its own, so the tests can run in
// parallel.
#include "dialects/mysql_dialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>

#include "common/text.h"
#include "dialects/mysql_hidden_calls.h"
#include "dialects/mysql_session_reading.h"
#include "sql/validate.h"
#include "support/column_collector.h"
#include "support/db_servers.h"

namespace qb {
namespace {

// A page whose statement is the one given, whatever the table's key.
MysqlPageQuery fixed_page(const std::string& sql) {
  return [sql](const RowKey&) { return MysqlPageStatement{sql, {}}; };
}

std::vector<std::string> unicode_lower_names(const std::vector<TableEntry>& tables) {
  std::vector<std::string> names;
  for (const auto& table : tables) names.push_back(unicode_lower(table.name));
  return names;
}

using Names = std::vector<std::string>;

// The texts whose names alone, checked for views of the current database,
// show that they reach no stored code; every other text takes the full
// look-up of routine bodies and view definitions.
TEST(MysqlHiddenCalls, OnlyACallFreeSelectOfTheCurrentDatabaseSkipsTheLookup) {
  struct Case {
    std::string sql;
    std::optional<Names> names;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM `bench_small` LIMIT 50 OFFSET 50", Names{"select", "from", "bench_small", "limit", "offset"}},
      {"  select n FROM `V outer`, t WHERE n = 'x(y).z' ORDER BY n", Names{"select", "n", "from", "v outer", "t",
                                                                          "where", "order", "by"}},
      {"SELECT * FROM `a.b`", Names{"select", "from", "a.b"}},
      {"SELECT lock_quill()", std::nullopt},
      {"SELECT lock_quill ()", std::nullopt},
      {"SELECT * FROM other.v", std::nullopt},
      {"SELECT * FROM `other`.`v`", std::nullopt},
      {"SELECT * FROM t WHERE n IN (SELECT n FROM v)", std::nullopt},
      {"CALL p", std::nullopt},
      {"EXECUTE s", std::nullopt},
      {"`select` * FROM t", std::nullopt},
      {"SELECT 1 /*! , lock_quill() */", std::nullopt},
      {"SELECT * FROM t -- v", std::nullopt},
      {"SELECT * FROM t # v", std::nullopt},
      {"SELECT * FROM \"v\"", std::nullopt},
      {"SELECT 'a\\', v -- '", std::nullopt},
      {"SELECT 1; SELECT * FROM v", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(mysql_call_free_select_names(item.sql), item.names) << item.sql;
  }
}

// The view probe answers only whether a name is a view: one that is sends
// the text to the full look-up, and that look-up's refusal is the answer.
TEST(MysqlHiddenCalls, AViewOfTheCurrentDatabaseTakesTheFullLookup) {
  std::vector<std::string> looked_up;
  auto lookup = [&](const std::vector<std::string>& names) -> Result<std::vector<std::string>> {
    looked_up.insert(looked_up.end(), names.begin(), names.end());
    if (std::find(names.begin(), names.end(), "v_lock") == names.end()) return std::vector<std::string>{};
    return std::vector<std::string>{"select `db`.`t`.`n` AS `n` from `db`.`t` where get_lock('q', 0)"};
  };
  auto views = [](const Names& names) -> Result<bool> {
    return std::find(names.begin(), names.end(), "v_lock") != names.end();
  };
  EXPECT_TRUE(refuse_mysql_hidden_calls("SELECT * FROM t", lookup, views));
  EXPECT_TRUE(looked_up.empty());
  Status refused = refuse_mysql_hidden_calls("SELECT * FROM `V_Lock`", lookup, views);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kDangerousCallRefusal);
  Status failed = refuse_mysql_hidden_calls(
      "SELECT * FROM t", lookup, [](const Names&) -> Result<bool> { return fail("probe failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "probe failed");
}

// A routine's body is read in the sql_mode it was made in, so the names it
// uses are followed whichever way that mode reads its backslashes and
// double quotes.
TEST(MysqlHiddenCalls, ABodyIsFollowedInEverySqlMode) {
  const std::vector<std::string> bodies = {
      "RETURN LENGTH('a\\') + lock_quill()",
      "RETURN LENGTH(\"a\\\") + lock_quill()",
      "RETURN \"lock_quill\"()",
      "RETURN \"Lock\"\"Quill\"()",
  };
  for (const std::string& body : bodies) {
    auto lookup = [&](const Names& names) -> Result<std::vector<std::string>> {
      std::vector<std::string> found;
      for (const std::string& name : names) {
        if (name == "outer_function") found.push_back(body);
        if (name == "lock_quill" || name == "lock\"quill") found.push_back("RETURN GET_LOCK('quill', 0)");
      }
      return found;
    };
    Status refused = refuse_mysql_hidden_calls("SELECT outer_function()", lookup,
                                               [](const Names&) -> Result<bool> { return false; });
    EXPECT_EQ(refused ? "" : refused.error(), kDangerousCallRefusal) << body;
  }
}

// Whether a session's sql_mode or character set could read the text
// otherwise than the guard, and whether the given session does.
TEST(MysqlSessionReading, ATextReadOtherwiseIsRefused) {
  const std::string mode_refusal = kMysqlSessionModeRefusal;
  const std::string charset_refusal = kMysqlSessionCharsetRefusal;
  const std::string default_mode = "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER";
  struct Case {
    std::string sql;
    bool depends;
    std::string sql_mode;
    std::string charset;
    std::string verdict;  // empty: read alike
  };
  const std::vector<Case> cases = {
      {"SELECT 'a', \"b\", `c` FROM t -- \\", false, "NO_BACKSLASH_ESCAPES,ANSI_QUOTES", "gbk", ""},
      {"SELECT a\\b FROM `\u00e9 x`", false, "NO_BACKSLASH_ESCAPES", "sjis", ""},
      {"SELECT 'a\\' , GET_LOCK/**/('q', 0) -- '", true, default_mode, "utf8mb4", ""},
      {"SELECT 'a\\' , GET_LOCK/**/('q', 0) -- '", true, default_mode + ",NO_BACKSLASH_ESCAPES", "utf8mb4",
       mode_refusal},
      {"SELECT 'a\\' , GET_LOCK/**/('q', 0) -- '", true, "no_backslash_escapes", "utf8mb4", mode_refusal},
      {"SELECT 'a\\' , GET_LOCK/**/('q', 0) -- '", true, "ANSI_QUOTES", "utf8mb4", ""},
      {"SELECT 'a\\\\b', \"c\\d\"", true, "NO_BACKSLASH_ESCAPES", "utf8mb4", ""},
      {"SELECT 1 AS \"a\\\" , GET_LOCK/**/('q', 0) -- \"", true, "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,ANSI",
       "utf8mb4", mode_refusal},
      {"SELECT 1 AS \"a\\\" , GET_LOCK/**/('q', 0) -- \"", true, "NO_ANSI_QUOTES_AT_ALL", "utf8mb4", ""},
      {"SELECT '\u4e2d\\' , GET_LOCK/**/('q', 0) -- '", true, default_mode, "gbk", charset_refusal},
      {"SELECT '\u4e2d\\' , GET_LOCK/**/('q', 0) -- '", true, default_mode, "GBK", charset_refusal},
      {"SELECT '\u4e2d\\' , GET_LOCK/**/('q', 0) -- '", true, default_mode, "utf8mb3", ""},
      {"SELECT `\u4e2d` FROM t", true, default_mode, "big5", charset_refusal},
      {"SELECT `\u4e2d` FROM t", true, default_mode, "ujis", ""},
      {"SELECT 'a\\'b' FROM t", true, default_mode, "cp932", ""},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(mysql_reading_depends_on_session(item.sql), item.depends) << item.sql;
    Status status = refuse_other_session_reading(item.sql, {item.sql_mode, item.charset});
    EXPECT_EQ(status ? "" : status.error(), item.verdict) << item.sql << " with " << item.sql_mode << ", "
                                                          << item.charset;
  }
}

class MysqlDialect : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::mysql_test_server();
    QB_REQUIRE_SERVER(server_);
    auto admin = mysql_connect(*server_.config);
    ASSERT_TRUE(admin.ok()) << admin.error();
    admin_ = std::move(admin.value());
    database_ = test::unique_database_name();
    ASSERT_TRUE(mysql_execute(*admin_, "CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4").ok());
    ConnectionConfig config = *server_.config;
    config.database = database_;
    auto session = mysql_connect(config);
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = std::move(session.value());
  }

  void TearDown() override {
    session_.reset();
    if (admin_) (void)mysql_execute(*admin_, "DROP DATABASE IF EXISTS " + database_);
  }

  void run(const std::string& sql) {
    auto result = mysql_execute(*session_, sql);
    ASSERT_TRUE(result.ok()) << sql << ": " << result.error();
  }

  RowSet rows(const std::string& sql, const QueryOptions& options = {}) {
    auto result = mysql_query_rows(*session_, sql, options);
    EXPECT_TRUE(result.ok()) << sql << ": " << result.error();
    return result.ok() ? std::move(result.value()) : RowSet{};
  }

  test::TestServer server_;
  std::unique_ptr<MysqlSession> admin_;
  std::unique_ptr<MysqlSession> session_;
  std::string database_;
};

TEST_F(MysqlDialect, ConnectsTestsAndNamesTheDatabase) {
  EXPECT_TRUE(mysql_test(*session_).ok());
  EXPECT_EQ(mysql_current_database(*session_), database_);
  // The admin session was opened with the password as exported, which holds
  // a space, a quote, a backslash and an equals sign.
  EXPECT_NE(server_.config->password.find('\''), std::string::npos);

  ConnectionConfig without_database = *server_.config;
  without_database.database.clear();
  auto session = mysql_connect(without_database);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(mysql_current_database(**session), "");
  auto tables = mysql_tables_list(**session);
  ASSERT_FALSE(tables.ok());
  EXPECT_NE(tables.error().find("No database selected"), std::string::npos) << tables.error();
}

TEST_F(MysqlDialect, LocalhostIsReachedOverTcpAtTheGivenPort) {
  ConnectionConfig config = *server_.config;
  config.host = "localhost";
  config.database = database_;
  auto session = mysql_connect(config);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(mysql_current_database(**session), database_);
}

TEST_F(MysqlDialect, WrongPasswordGivesTheServersRefusal) {
  ConnectionConfig config = *server_.config;
  config.password = "not the password";
  auto session = mysql_connect(config);
  ASSERT_FALSE(session.ok());
  EXPECT_NE(session.error().find("Access denied for user 'quill'@'127.0.0.1'"), std::string::npos)
      << session.error();
}

TEST_F(MysqlDialect, CellsKeepTheServersTextForms) {
  run("CREATE TABLE cells (i INT, big BIGINT, neg INT, d DECIMAL(6,2), f FLOAT, g DOUBLE, day DATE, "
      "stamp DATETIME, t TIME, y YEAR, c CHAR(3), v VARCHAR(20), txt TEXT, b BLOB, e ENUM('red','blue'), "
      "j JSON, bits BIT(4), n INT)");
  run("INSERT INTO cells VALUES (42, 9007199254740993, -7, 3.5, 1.5, 2.25, '2024-01-31', "
      "'2024-01-31 12:30:00', '26:03:04', 2024, 'ab', 'h\xC3\xA9llo', 'line\\nnext', X'41FF42', 'blue', "
      "'{\"k\": 1}', b'0101', NULL)");
  RowSet result = rows("SELECT * FROM cells");
  ASSERT_EQ(result.rows.size(), 1u);
  const Json& row = result.rows[0];
  const std::vector<std::pair<std::string, Json>> expected = {
      {"i", "42"},          {"big", "9007199254740993"},     {"neg", "-7"},     {"d", "3.50"},
      {"f", "1.5"},         {"g", "2.25"},                   {"day", "2024-01-31"},
      {"stamp", "2024-01-31 12:30:00"},                      {"t", "26:03:04"}, {"y", "2024"},
      {"c", "ab"},          {"v", "h\xC3\xA9llo"},           {"txt", "line\nnext"},
      {"b", Json{{"hex", "41ff42"}}},                        {"e", "blue"},     {"j", "{\"k\": 1}"},
      {"bits", Json{{"hex", "05"}}}, {"n", nullptr}};
  for (const auto& [column, value] : expected) EXPECT_EQ(row.at(column), value) << column;
  EXPECT_EQ(result.columns.front(), "i");
  EXPECT_EQ(result.columns.back(), "n");
}

TEST_F(MysqlDialect, RowShapes) {
  RowSet duplicate = rows("SELECT 1 AS a, 2 AS a, 3 AS b");
  EXPECT_EQ(duplicate.columns, (std::vector<std::string>{"a", "a (2)", "b"}));
  ASSERT_EQ(duplicate.rows.size(), 1u);
  EXPECT_EQ(duplicate.rows[0], (Json{{"a", "1"}, {"a (2)", "2"}, {"b", "3"}}));

  RowSet no_result = rows("SET @x = 1");
  EXPECT_TRUE(no_result.columns.empty());
  EXPECT_TRUE(no_result.rows.empty());

  RowSet empty = rows("SELECT 1 AS one FROM DUAL WHERE 1 = 0");
  EXPECT_EQ(empty.columns, std::vector<std::string>{"one"});
  EXPECT_TRUE(empty.rows.empty());
}

TEST_F(MysqlDialect, RowCapStopsKeepingRowsAndLeavesTheConnectionReady) {
  run("CREATE TABLE numbers (n INT)");
  run("INSERT INTO numbers VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9),(10)");
  QueryOptions capped;
  capped.max_rows = 3;
  RowSet first = rows("SELECT n FROM numbers ORDER BY n", capped);
  ASSERT_EQ(first.rows.size(), 3u);
  EXPECT_EQ(first.rows[2].at("n"), "3");
  RowSet next = rows("SELECT COUNT(*) AS c FROM numbers");
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.rows[0].at("c"), "10");
}

TEST_F(MysqlDialect, ExecuteReportsAffectedRowsAndErrors) {
  run("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  auto inserted = mysql_execute(*session_, "INSERT INTO t VALUES (1, 0), (2, 0), (3, 0)");
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  EXPECT_EQ(*inserted, 3u);
  auto updated = mysql_execute(*session_, "UPDATE t SET v = 1 WHERE id < 3");
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(*updated, 2u);
  auto selected = mysql_execute(*session_, "SELECT * FROM t");
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(*selected, 0u);

  auto broken = mysql_query_rows(*session_, "SELECT * FROM missing_table");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("missing_table' doesn't exist"), std::string::npos) << broken.error();
  EXPECT_TRUE(mysql_test(*session_).ok());
}

TEST_F(MysqlDialect, ReadOnlyRunsChangeNothing) {
  run("CREATE TABLE kept (id INT PRIMARY KEY, note VARCHAR(10)) ENGINE=InnoDB");
  run("CREATE TABLE kept_myisam (id INT) ENGINE=MyISAM");
  run("INSERT INTO kept VALUES (1, 'a'), (2, 'b')");
  run("INSERT INTO kept_myisam VALUES (1)");
  QueryOptions read_only;
  read_only.read_only = true;
  const std::vector<std::string> writes = {
      "INSERT INTO kept VALUES (3, 'c')", "UPDATE kept SET note = 'x'",     "DELETE FROM kept",
      "INSERT INTO kept_myisam VALUES (2)", "DROP TABLE kept",              "TRUNCATE TABLE kept",
      "ALTER TABLE kept ADD COLUMN extra INT", "CREATE TABLE sneaky (a INT)", "RENAME TABLE kept TO moved",
      "CREATE VIEW sneaky_view AS SELECT 1", "CREATE DATABASE qbt_sneaky_write"};
  for (const auto& sql : writes) {
    auto result = mysql_query_rows(*session_, sql, read_only);
    ASSERT_FALSE(result.ok()) << sql;
    EXPECT_EQ(result.error(), kReadOnlyRefusal) << sql;
  }
  RowSet kept = rows("SELECT id, note FROM kept ORDER BY id");
  EXPECT_EQ(kept.rows, (std::vector<Json>{{{"id", "1"}, {"note", "a"}}, {{"id", "2"}, {"note", "b"}}}));
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM kept_myisam").rows[0].at("c"), "1");
  auto tables = mysql_tables_list(*session_);
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(tables->size(), 2u);

  RowSet read = rows("SELECT note FROM kept WHERE id = 2", read_only);
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0].at("note"), "b");
  // The read-only transaction was closed: a later write goes through.
  run("INSERT INTO kept VALUES (3, 'c')");
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM kept").rows[0].at("c"), "3");
}

TEST_F(MysqlDialect, ReadOnlyRunInsideAnOpenTransactionIsRefusedAndKeepsIt) {
  run("CREATE TABLE kept (id INT) ENGINE=InnoDB");
  run("CREATE TABLE loose (id INT) ENGINE=MyISAM");
  for (const char* opening : {"START TRANSACTION", "SET autocommit = 0"}) {
    SCOPED_TRACE(opening);
    run(opening);
    run("INSERT INTO kept VALUES (1)");
    QueryOptions read_only;
    read_only.read_only = true;
    // Such a transaction cannot be made read-only, and a savepoint would not
    // undo a write to a MyISAM table: nothing runs in it.
    auto refused = mysql_query_rows(*session_, "INSERT INTO loose VALUES (1)", read_only);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kMysqlOpenTransactionRefusal);
    testing::ColumnCollector sink;
    EXPECT_FALSE(mysql_query_first_column(*session_, "SELECT id FROM kept", 10, sink).has_value());
    EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM loose").rows[0].at("c"), "0");
    // The user's transaction is still open: rolling it back drops the insert.
    run("ROLLBACK");
    run("SET autocommit = 1");
    EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM kept", read_only).rows[0].at("c"), "0");
  }
}

TEST_F(MysqlDialect, TableListWithEnginesAndAView) {
  run("CREATE TABLE beta (id INT AUTO_INCREMENT PRIMARY KEY) ENGINE=InnoDB");
  run("CREATE TABLE Alpha (id INT) ENGINE=MyISAM COMMENT 'the first'");
  run("CREATE TABLE alpha (id INT) ENGINE=InnoDB");
  run("INSERT INTO beta VALUES (), (), ()");
  run("INSERT INTO Alpha VALUES (1), (2)");
  run("CREATE VIEW beta_view AS SELECT id FROM beta");
  auto tables = mysql_tables_list(*session_);
  ASSERT_TRUE(tables.ok()) << tables.error();
  ASSERT_EQ(tables->size(), 4u);
  EXPECT_EQ(unicode_lower_names(*tables), (std::vector<std::string>{"alpha", "alpha", "beta", "beta_view"}));

  const TableEntry& beta = (*tables)[2];
  EXPECT_EQ(beta.engine, "InnoDB");
  EXPECT_TRUE(beta.rows_approx);
  EXPECT_EQ(beta.auto_increment, 4u);
  EXPECT_GT(beta.data_length, 0);

  auto alpha_upper = mysql_table_info(*session_, "Alpha");
  ASSERT_TRUE(alpha_upper.ok());
  ASSERT_TRUE(alpha_upper->has_value());
  EXPECT_EQ((*alpha_upper)->engine, "MyISAM");
  EXPECT_FALSE((*alpha_upper)->rows_approx);
  EXPECT_EQ((*alpha_upper)->rows, 2);
  EXPECT_EQ((*alpha_upper)->comment, "the first");
  EXPECT_EQ((*alpha_upper)->auto_increment, std::nullopt);

  const TableEntry& view = (*tables)[3];
  EXPECT_EQ(to_json(view), (Json{{"name", "beta_view"}, {"engine", ""}, {"rows", 0}, {"rows_approx", false},
                                 {"data_length", 0}, {"index_length", 0}, {"data_free", 0}, {"collation", ""},
                                 {"comment", "VIEW"}, {"auto_increment", nullptr}}));
  auto view_sql = mysql_table_create_sql(*session_, "beta_view");
  ASSERT_TRUE(view_sql.ok()) << view_sql.error();
  EXPECT_EQ(view_sql->rfind("CREATE ", 0), 0u) << *view_sql;
  EXPECT_NE(view_sql->find("VIEW `beta_view` AS select"), std::string::npos) << *view_sql;

  auto missing = mysql_table_info(*session_, "ALPHA");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // The counter of an unsigned BIGINT key goes past the signed range.
  run("CREATE TABLE huge (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY) AUTO_INCREMENT=18446744073709551000");
  auto huge = mysql_table_info(*session_, "huge");
  ASSERT_TRUE(huge.ok() && huge->has_value());
  EXPECT_EQ(to_json(**huge).at("auto_increment").dump(), "18446744073709551000");
}

TEST_F(MysqlDialect, ColumnsIndexesAndPrimaryKey) {
  run("CREATE TABLE people (b INT NOT NULL, a INT NOT NULL, email VARCHAR(190) COLLATE utf8mb4_bin, "
      "bio TEXT, score INT DEFAULT 7 COMMENT 'points', serial BIGINT AUTO_INCREMENT, "
      "PRIMARY KEY (b, a), UNIQUE KEY email_key (email), KEY serial_key (serial), KEY bio_prefix (bio(10)), "
      "KEY pair (score, email))");
  auto columns = mysql_table_columns(*session_, "people");
  ASSERT_TRUE(columns.ok()) << columns.error();
  ASSERT_EQ(columns->size(), 6u);
  EXPECT_EQ(to_json((*columns)[0]), (Json{{"field", "b"}, {"type", "int(11)"}, {"collation", ""}, {"null", "NO"},
                                          {"key", "PRI"}, {"default", nullptr}, {"extra", ""}, {"comment", ""},
                                          {"privileges", (*columns)[0].privileges}}));
  EXPECT_NE((*columns)[0].privileges.find("select"), std::string::npos);
  EXPECT_EQ((*columns)[2].collation, "utf8mb4_bin");
  EXPECT_EQ((*columns)[2].key, "UNI");
  EXPECT_EQ((*columns)[2].null, "YES");
  EXPECT_EQ((*columns)[4].default_value, "7");
  EXPECT_EQ((*columns)[4].comment, "points");
  EXPECT_EQ((*columns)[5].extra, "auto_increment");
  EXPECT_EQ((*columns)[5].key, "MUL");

  auto indexes = mysql_table_indexes(*session_, "people");
  ASSERT_TRUE(indexes.ok()) << indexes.error();
  std::vector<std::string> names;
  for (const auto& index : *indexes) names.push_back(index.name);
  EXPECT_EQ(names, (std::vector<std::string>{"PRIMARY", "bio_prefix", "email_key", "pair", "serial_key"}));
  EXPECT_EQ(to_json((*indexes)[0]),
            (Json{{"name", "PRIMARY"}, {"unique", true}, {"type", "BTREE"},
                  {"columns", Json::array({Json{{"seq", 1}, {"column", "b"}, {"sub_part", nullptr}},
                                           Json{{"seq", 2}, {"column", "a"}, {"sub_part", nullptr}}})}}));
  EXPECT_EQ((*indexes)[1].columns[0].sub_part, 10);
  EXPECT_FALSE((*indexes)[1].unique);
  EXPECT_TRUE((*indexes)[2].unique);
  ASSERT_EQ((*indexes)[3].columns.size(), 2u);
  EXPECT_EQ((*indexes)[3].columns[1].column, "email");

  auto key = mysql_table_primary_key(*session_, "people");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, (std::vector<std::string>{"b", "a"}));

  run("CREATE TABLE loose (x INT)");
  auto no_key = mysql_table_primary_key(*session_, "loose");
  ASSERT_TRUE(no_key.ok());
  EXPECT_TRUE(no_key->empty());
  auto create = mysql_table_create_sql(*session_, "loose");
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(create->rfind("CREATE TABLE `loose` (", 0), 0u) << *create;

  auto missing = mysql_table_columns(*session_, "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("doesn't exist"), std::string::npos) << missing.error();
  EXPECT_FALSE(mysql_table_create_sql(*session_, "nowhere").ok());
}

// What ends a page's order: the primary key; without one the first unique
// index whose columns are all NOT NULL; without that (and on a view) every
// column in table order.
TEST_F(MysqlDialect, RowKeyOfEveryKindOfTable) {
  run("CREATE TABLE keyed (b INT NOT NULL, a INT NOT NULL, note TEXT, PRIMARY KEY (b, a), UNIQUE KEY u (note(10)))");
  run("CREATE TABLE coded (id INT, code VARCHAR(10) NOT NULL, wide VARCHAR(10) NOT NULL, UNIQUE KEY a_loose (id), "
      "UNIQUE KEY b_code (code, wide))");
  run("CREATE TABLE bare (x INT, y TEXT)");
  run("CREATE VIEW seen AS SELECT y, x FROM bare");
  struct Case {
    std::string table;
    std::vector<std::string> primary_key, order;
  };
  const std::vector<Case> cases = {
      {"keyed", {"b", "a"}, {"b", "a"}},
      {"coded", {}, {"code", "wide"}},
      {"bare", {}, {"x", "y"}},
      {"seen", {}, {"y", "x"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.table);
    auto key = mysql_table_row_key(*session_, item.table);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->primary_key, item.primary_key);
    std::vector<std::string> order;
    for (const RowKey::Column& column : key->columns) order.push_back(column.name);
    EXPECT_EQ(order, item.order);
    EXPECT_FALSE(key->row_address);
  }
  EXPECT_FALSE(mysql_table_row_key(*session_, "nowhere").ok());
}

TEST_F(MysqlDialect, NamesWithBackticksAndDotsAreOneIdentifier) {
  run("CREATE TABLE `we``ird` (`col``umn` INT PRIMARY KEY)");
  run("CREATE TABLE `a.b` (id INT)");
  auto columns = mysql_table_columns(*session_, "we`ird");
  ASSERT_TRUE(columns.ok()) << columns.error();
  ASSERT_EQ(columns->size(), 1u);
  EXPECT_EQ((*columns)[0].field, "col`umn");
  auto key = mysql_table_primary_key(*session_, "we`ird");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, std::vector<std::string>{"col`umn"});
  auto create = mysql_table_create_sql(*session_, "a.b");
  ASSERT_TRUE(create.ok()) << create.error();
  EXPECT_EQ(create->rfind("CREATE TABLE `a.b`", 0), 0u) << *create;
  // "a" is no database here, so a dotted name that were split would fail.
  EXPECT_TRUE(mysql_table_indexes(*session_, "a.b").ok());
}

TEST_F(MysqlDialect, RowEstimateLooksUpTheExactName) {
  run("CREATE TABLE a_b (id INT) ENGINE=MyISAM");
  run("CREATE TABLE axb (id INT) ENGINE=MyISAM");
  run("CREATE TABLE a_bc (id INT) ENGINE=MyISAM");
  run("INSERT INTO axb VALUES (1), (2), (3)");
  run("INSERT INTO a_bc VALUES (1), (2)");
  run("INSERT INTO a_b VALUES (1)");
  auto exact = mysql_table_row_estimate(*session_, "a_b");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(*exact, 1);
  EXPECT_EQ(*mysql_table_row_estimate(*session_, "axb"), 3);
  EXPECT_EQ(*mysql_table_row_estimate(*session_, "a%"), 0);
  EXPECT_EQ(*mysql_table_row_estimate(*session_, "it's"), 0);
  EXPECT_EQ(*mysql_table_row_estimate(*session_, "back\\slash"), 0);
}

// A read-only scope's transaction begins with its first statement, in the
// same round trip when that is a catalogue read: whatever that statement is,
// and whether it succeeds or fails, the statements after it in the scope
// run read-only, and after the scope no transaction is left open.
TEST_F(MysqlDialect, AReadOnlyScopeIsReadOnlyFromItsFirstStatement) {
  run("CREATE TABLE kept (id INT PRIMARY KEY) ENGINE=InnoDB");
  run("CREATE TABLE loose (id INT) ENGINE=MyISAM");
  struct Case {
    std::string what;
    std::function<bool()> first;  // answers whether it succeeded
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"the table list", [&] { return mysql_tables_list(*session_).ok(); }, true},
      {"the indexes of a missing table", [&] { return mysql_table_indexes(*session_, "nowhere").ok(); }, false},
      {"a page of a table", [&] { return mysql_table_page(*session_, "kept", fixed_page("SELECT * FROM kept")).rows.ok(); },
       true},
      {"a page of a missing table",
       [&] { return mysql_table_page(*session_, "nowhere", fixed_page("SELECT * FROM nowhere")).rows.ok(); }, false},
      {"a query", [&] { return mysql_query_rows(*session_, "SELECT id FROM kept").ok(); }, true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    Status scope = mysql_within_read_only(*session_, [&]() -> Status {
      EXPECT_EQ(item.first(), item.succeeds);
      EXPECT_TRUE(mysql_session_state(*session_).in_transaction.value_or(false));
      auto write = mysql_query_rows(*session_, "INSERT INTO loose VALUES (1)");
      EXPECT_EQ(write.ok() ? "written" : write.error(), kReadOnlyRefusal);
      return {};
    });
    EXPECT_TRUE(scope.ok()) << scope.error();
    EXPECT_FALSE(mysql_session_state(*session_).in_transaction.value_or(true));
    EXPECT_EQ(rows("SELECT @@SESSION.tx_read_only AS ro").rows.at(0).at("ro"), "0");
  }
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM loose").rows.at(0).at("c"), "0");
  // A scope that sends nothing leaves the session as it was.
  EXPECT_TRUE(mysql_within_read_only(*session_, [] { return Status{}; }).ok());
  run("INSERT INTO loose VALUES (2)");
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM loose").rows.at(0).at("c"), "1");
}

// What a table page answers, in a form two answers compare by: the rows as
// JSON, or the error.
struct PageAnswer {
  std::optional<std::int64_t> estimate;
  RowKey key;
  std::string rows;
  bool operator==(const PageAnswer&) const = default;
};

void PrintTo(const PageAnswer& answer, std::ostream* out) {
  std::vector<std::string> order;
  for (const RowKey::Column& column : answer.key.columns) order.push_back(column.name);
  *out << "estimate " << (answer.estimate ? std::to_string(*answer.estimate) : "none") << ", key "
       << Json(answer.key.primary_key).dump() << ", order " << Json(order).dump() << ", rows " << answer.rows;
}

std::string rows_or_error(const Result<RowSet>& rows) {
  if (!rows) return "error: " + rows.error();
  return Json{{"columns", rows->columns}, {"rows", rows->rows}, {"cut", rows->cut_at_byte_budget}}.dump();
}

class MysqlTablePageTest : public MysqlDialect {
 protected:
  // The answer of `read`, run inside a read-only scope of its own when
  // `scoped`; afterwards no transaction is open and the session's default
  // is read-write again.
  template <class Read>
  PageAnswer answer(bool scoped, Read read) {
    std::optional<PageAnswer> answer;
    if (scoped) {
      Status status = mysql_within_read_only(*session_, [&]() -> Status {
        answer.emplace(read());
        return {};
      });
      EXPECT_TRUE(status.ok()) << status.error();
    } else {
      answer.emplace(read());
    }
    EXPECT_FALSE(mysql_session_state(*session_).in_transaction.value_or(true));
    EXPECT_EQ(rows("SELECT @@SESSION.tx_read_only AS ro").rows.at(0).at("ro"), "0");
    return answer.value_or(PageAnswer{});
  }

  PageAnswer separate_reads(const std::string& table, const std::string& sql) {
    PageAnswer answer;
    if (auto estimate = mysql_table_row_estimate(*session_, table)) answer.estimate = *estimate;
    if (auto key = mysql_table_row_key(*session_, table)) answer.key = *key;
    answer.rows = rows_or_error(mysql_query_rows(*session_, sql));
    return answer;
  }

  PageAnswer page(const std::string& table, const std::string& sql) {
    MysqlTablePage read = mysql_table_page(*session_, table, fixed_page(sql));
    EXPECT_EQ(read.sql, sql);
    return {read.row_estimate, read.key, rows_or_error(read.rows)};
  }
};

// A page and its row estimate and primary key, read together, answer what
// the three separate reads answer: for a composite key, names that LIKE
// would take for others, quoted and backslashed names, a view, a view over
// a refused call and a table that is not there, in and out of a read-only
// scope, and in SQL modes where the server reads the host's texts
// otherwise.
TEST_F(MysqlTablePageTest, ReadTogetherItAnswersWhatTheSeparateReadsAnswer) {
  run("CREATE TABLE people (b INT NOT NULL, a INT NOT NULL, name VARCHAR(10), PRIMARY KEY (b, a)) ENGINE=MyISAM");
  run("INSERT INTO people VALUES (1, 2, 'x'), (2, 1, 'y'), (3, 3, 'z')");
  run("CREATE TABLE `Mixed` (id INT PRIMARY KEY) ENGINE=MyISAM");
  run("CREATE TABLE mixed (id INT) ENGINE=MyISAM");
  run("INSERT INTO `Mixed` VALUES (1), (2)");
  run("INSERT INTO mixed VALUES (1)");
  run("CREATE TABLE a_b (id INT) ENGINE=MyISAM");
  run("CREATE TABLE axb (id INT) ENGINE=MyISAM");
  run("INSERT INTO axb VALUES (1), (2), (3)");
  run("CREATE TABLE `we``ird` (`col``umn` INT PRIMARY KEY)");
  run("INSERT INTO `we``ird` VALUES (5), (6)");
  run("CREATE TABLE `back\\slash` (id INT PRIMARY KEY)");
  run("INSERT INTO `back\\slash` VALUES (7), (8)");
  run("CREATE VIEW people_view AS SELECT b, name FROM people");
  run("CREATE FUNCTION lock_page() RETURNS INT NO SQL RETURN GET_LOCK('qb_table_page_test', 0)");
  run("CREATE VIEW v_lock AS SELECT lock_page() AS n");
  run("CREATE TABLE commented (id INT PRIMARY KEY) COMMENT 'VIEW'");
  run("INSERT INTO commented VALUES (3), (4)");
  struct Case {
    std::string table;
    bool read_only_only = false;  // the page would take the lock outside a read-only scope
    std::string sorted_by;        // a column to sort a second page by
  };
  const std::vector<Case> cases = {
      {"people", false, "name"}, {"Mixed", false, ""},       {"mixed", false, ""},
      {"a_b", false, ""},        {"we`ird", false, "col`umn"}, {"back\\slash", false, ""},
      {"people_view", false, "b"}, {"nowhere", false, ""},    {"v_lock", true, "n"},
      {"commented", false, ""}};
  auto quoted = [](const std::string& name) {
    std::string text = "`";
    for (char c : name) text += c == '`' ? std::string("``") : std::string(1, c);
    return text + "`";
  };
  for (const char* mode : {"DEFAULT", "'NO_BACKSLASH_ESCAPES'", "'ORACLE'"}) {
    run(std::string("SET SESSION sql_mode = ") + mode);
    for (const Case& item : cases) {
      std::vector<std::string> pages = {"SELECT * FROM " + quoted(item.table) + " LIMIT 2 OFFSET 1"};
      if (!item.sorted_by.empty()) {
        pages.push_back("SELECT * FROM " + quoted(item.table) + " ORDER BY " + quoted(item.sorted_by) +
                        " DESC LIMIT 2 OFFSET 0");
      }
      for (const std::string& sql : pages) {
        for (bool scoped : {false, true}) {
          if (item.read_only_only && !scoped) continue;
          SCOPED_TRACE(std::string(mode) + (scoped ? ", read-only: " : ": ") + sql);
          PageAnswer expected = answer(scoped, [&] { return separate_reads(item.table, sql); });
          EXPECT_EQ(answer(scoped, [&] { return page(item.table, sql); }), expected);
          if (item.read_only_only) {
            EXPECT_EQ(expected.rows, "error: " + std::string(kDangerousCallRefusal));
          }
        }
      }
    }
  }
  run("SET SESSION sql_mode = DEFAULT");
  EXPECT_EQ(rows("SELECT IS_USED_LOCK('qb_table_page_test') AS holder").rows.at(0).at("holder"), nullptr);
}

// A page can end the read-only transaction with its rows; whatever the
// scope sends after it still runs read-only, and the scope ends as usual.
TEST_F(MysqlTablePageTest, TheScopeStaysReadOnlyAfterAPageThatEndedItsTransaction) {
  run("CREATE TABLE kept (id INT PRIMARY KEY)");
  run("INSERT INTO kept VALUES (1), (2), (3)");
  Status scoped = mysql_within_read_only(*session_, [&]() -> Status {
    MysqlTablePage read = mysql_table_page(*session_, "kept", fixed_page("SELECT * FROM `kept` LIMIT 2 OFFSET 1"));
    EXPECT_TRUE(read.rows.ok());
    if (read.rows.ok()) {
      EXPECT_EQ(read.rows->rows.size(), 2u);
    }
    auto write = mysql_execute(*session_, "INSERT INTO kept VALUES (4)");
    EXPECT_FALSE(write.ok()) << "a write after the page is refused";
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM kept").rows.at(0).at("n"), "3");
    return {};
  });
  EXPECT_TRUE(scoped.ok()) << scoped.error();
  EXPECT_FALSE(mysql_session_state(*session_).in_transaction.value_or(true));
  EXPECT_EQ(rows("SELECT @@SESSION.tx_read_only AS ro").rows.at(0).at("ro"), "0");
  run("INSERT INTO kept VALUES (5)");
}

}  // namespace
}  // namespace qb
