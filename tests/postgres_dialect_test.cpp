// The PostgreSQL engine against the throwaway server of the test run. Every
// test works in a database of its own, so the tests can run in parallel.
#include "dialects/postgres_dialect.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sql/validate.h"
#include "support/db_servers.h"

namespace qb {
namespace {

// Joins catalogue lines the way the engine lays them out: a line feed
// between lines, each line after its indent of spaces.
std::string laid_out(const std::vector<std::pair<int, std::string>>& lines) {
  // An empty vector gives an empty text. The lines {0, "SELECT a"} and {13, "FROM t"} give "SELECT
  // a", a line feed, thirteen spaces and "FROM t", with no line feed at the end.
  std::string text;
  for (const auto& [indent, line] : lines) {
    // The separator depends on text being non-empty, so the first line must not be empty with an
    // indent of 0: the line after it would then get no line feed.
    if (!text.empty()) text += '\n';
    text += std::string(indent, ' ') + line;
  }
  return text;
}

// Pins the catalogue queries down to the last space. Each expected text is built here from its own
// lines, so any edit to a query in the dialect, even to its layout alone, has to be repeated here
// along with its byte count.
TEST(PgCatalogueQueries, AreTheEstablishedTexts) {
  const std::string table_list = laid_out({{0, "SELECT c.relname AS name,"},
                                           {20, "pg_total_relation_size(c.oid) AS total_bytes,"},
                                           {20, "pg_relation_size(c.oid) AS data_bytes,"},
                                           {20, "COALESCE(s.n_live_tup, 0) AS rows"},
                                           {13, "FROM pg_class c"},
                                           {13, "JOIN pg_namespace n ON n.oid = c.relnamespace"},
                                           {13, "LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid"},
                                           {13, "WHERE c.relkind = 'r' AND n.nspname = current_schema()"},
                                           {13, "ORDER BY c.relname"}});
  const std::string columns =
      laid_out({{0, "SELECT column_name, data_type, is_nullable, column_default, character_maximum_length"},
                {13, "FROM information_schema.columns"},
                {13, "WHERE table_schema = current_schema() AND table_name = $1"},
                {13, "ORDER BY ordinal_position"}});
  const std::string primary_key =
      laid_out({{0, "SELECT a.attname"},
                {13, "FROM pg_index i"},
                {13, "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)"},
                {13, "JOIN pg_class c ON c.oid = i.indrelid"},
                {13, "JOIN pg_namespace n ON n.oid = c.relnamespace"},
                {13, "WHERE i.indisprimary AND n.nspname = current_schema() AND c.relname = $1"},
                {13, "ORDER BY array_position(i.indkey, a.attnum)"}});
  const std::string indexes =
      laid_out({{0, "SELECT i.relname AS index_name, ix.indisunique, ix.indisprimary,"},
                {20, "a.attname AS column_name, array_position(ix.indkey, a.attnum) AS seq"},
                {13, "FROM pg_class t"},
                {13, "JOIN pg_index ix ON t.oid = ix.indrelid"},
                {13, "JOIN pg_class i ON i.oid = ix.indexrelid"},
                {13, "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey)"},
                {13, "JOIN pg_namespace n ON n.oid = t.relnamespace"},
                {13, "WHERE t.relkind = 'r' AND n.nspname = current_schema() AND t.relname = $1"},
                {13, "ORDER BY i.relname, seq"}});
  // The byte count is a second check that does not go through laid_out, so a slip in that helper
  // cannot hide behind a matching text. The row estimate query is a single line and needs no
  // layout: its 74 bytes are the literal itself.
  const std::vector<std::tuple<const char*, std::string, std::size_t>> cases = {
      {kPgTableListQuery, table_list, 456},
      {kPgColumnQuery, columns, 239},
      {kPgPrimaryKeyQuery, primary_key, 387},
      {kPgIndexQuery, indexes, 557},
      {kPgRowEstimateQuery, "SELECT COALESCE(n_live_tup, 0) FROM pg_stat_user_tables WHERE relname = $1", 74}};
  for (const auto& [actual, expected, bytes] : cases) {
    EXPECT_EQ(std::string(actual), expected);
    EXPECT_EQ(std::strlen(actual), bytes);
  }
}

// Two connections work together here: admin_ stays on the server's configured database and creates
// and drops the test's own one, while session_ is connected to that database and runs the test.
// The split is needed because PostgreSQL does not drop a database from a session connected to it.
class PgDialect : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::pg_test_server();
    // Has to come before the first use of server_.config, which is dereferenced from here on.
    QB_REQUIRE_SERVER(server_);
    auto admin = pg_connect(*server_.config);
    ASSERT_TRUE(admin.ok()) << admin.error();
    admin_ = std::move(admin.value());
    database_ = test::unique_database_name();
    // The name goes into the statement without quotes, and PostgreSQL folds unquoted names to
    // lower case. The connection below asks for the name exactly as it is spelled, so it has to be
    // a plain lower-case identifier.
    auto created = pg_execute(*admin_, "CREATE DATABASE " + database_);
    ASSERT_TRUE(created.ok()) << created.error();
    ConnectionConfig config = *server_.config;
    config.database = database_;
    auto session = pg_connect(config);
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = std::move(session.value());
  }

  // GoogleTest calls this even when SetUp stopped early, so admin_ may be null and the database
  // may not exist, which IF EXISTS covers. The test's own session is closed first; FORCE ends any
  // other session still connected, which would otherwise make the drop fail.
  void TearDown() override {
    session_.reset();
    if (admin_) (void)pg_execute(*admin_, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  // A failing ASSERT returns from this helper only. The failure is recorded with the statement's
  // text, and the calling test goes on with its next line.
  void run(const std::string& sql) {
    auto result = pg_execute(*session_, sql);
    ASSERT_TRUE(result.ok()) << sql << ": " << result.error();
  }

  // Uses EXPECT because a fatal assertion can only stand in a function that returns void. A failed
  // statement is recorded and gives an empty RowSet, so a caller that goes on to read a row should
  // be sure there is one.
  RowSet rows(const std::string& sql, const QueryOptions& options = {}) {
    auto result = pg_query_rows(*session_, sql, options);
    EXPECT_TRUE(result.ok()) << sql << ": " << result.error();
    return result.ok() ? std::move(result.value()) : RowSet{};
  }

  // Keeps the order in which the engine lists the tables. Callers compare whole vectors, so they
  // check the sorting by name as well as the set of names.
  std::vector<std::string> table_names() {
    auto tables = pg_tables_list(*session_);
    EXPECT_TRUE(tables.ok()) << tables.error();
    std::vector<std::string> names;
    if (tables.ok()) {
      for (const auto& table : *tables) names.push_back(table.name);
    }
    return names;
  }

  test::TestServer server_;
  // Set only once the first connection succeeded; TearDown takes a null here to mean that no
  // database was created.
  std::unique_ptr<PgSession> admin_;
  std::unique_ptr<PgSession> session_;
  std::string database_;
};

TEST_F(PgDialect, ConnectsTestsAndNamesTheDatabase) {
  EXPECT_TRUE(pg_test(*session_).ok());
  EXPECT_EQ(pg_current_database(*session_), database_);
  // The password as exported holds a space, a quote, a backslash and an
  // equals sign, and still logs in.
  EXPECT_NE(server_.config->password.find("'\\x=y"), std::string::npos);

  ConnectionConfig without_database = *server_.config;
  without_database.database.clear();
  auto session = pg_connect(without_database);
  ASSERT_TRUE(session.ok()) << session.error();
  // libpq on its own would fall back to a database named after the user, so this shows that the
  // dialect settles on "postgres" itself when the configuration names none.
  EXPECT_EQ(pg_current_database(**session), "postgres");
}

TEST_F(PgDialect, WrongPasswordGivesTheServersRefusal) {
  ConnectionConfig config = *server_.config;
  // Put bare into a libpq connection string, the quote would end the password and host=elsewhere
  // would name another server. The refusal expected below comes from the configured server, which
  // shows that the whole text travelled as the password.
  config.password = "not the password' host=elsewhere";
  auto session = pg_connect(config);
  ASSERT_FALSE(session.ok());
  EXPECT_NE(session.error().find("password authentication failed for user \"quill\""), std::string::npos)
      << session.error();
}

// Only int4, float8, boolean and bytea get a JSON shape of their own; the other types here arrive
// as the server's text. The big value is 2^53 + 1, which a double cannot hold, so as a number it
// could reach a reader as 9007199254740992.
TEST_F(PgDialect, CellsFollowTheTypeCascade) {
  run("CREATE TYPE mood AS ENUM ('calm', 'glad')");
  run("CREATE DOMAIN positive AS integer CHECK (VALUE > 0)");
  run("CREATE TABLE cells (big int8, i int4, small int2, num numeric(6,2), dbl float8, nan float8, "
      "flag boolean, stamp timestamp, day date, txt text, v varchar(10), c char(3), nm name, blob bytea, "
      "nothing bytea, r real, id uuid, doc jsonb, list int[], m mood, p positive, n int4)");
  // The values are picked so that the server's own formatting shows: 3.5 in numeric(6,2) reads
  // back as "3.50", and 'ab' in char(3) as "ab " with its padding. The two escaped bytes in the
  // text are one accented letter in UTF-8.
  run("INSERT INTO cells VALUES (9007199254740993, -7, 5, 3.5, 2.25, 'NaN', true, '2024-01-31 12:30:00', "
      "'2024-01-31', 'h\xC3\xA9llo', 'v', 'ab', 'nm', '\\x010203', NULL, 1.5, "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"k\": 1}', '{1,2}', 'glad', 4, NULL)");
  RowSet result = rows("SELECT * FROM cells");
  ASSERT_EQ(result.rows.size(), 1u);
  const Json& row = result.rows[0];
  // The domain over integer comes out as the number 4, like a plain int4, because the server
  // reports a result column of a domain under its base type. The enum has a type of its own and
  // stays text.
  const std::vector<std::pair<std::string, Json>> expected = {
      {"big", "9007199254740993"}, {"i", -7}, {"small", "5"}, {"num", "3.50"}, {"dbl", 2.25}, {"nan", "NaN"},
      {"flag", true}, {"stamp", "2024-01-31 12:30:00"}, {"day", "2024-01-31"}, {"txt", "h\xC3\xA9llo"},
      {"v", "v"}, {"c", "ab "}, {"nm", "nm"}, {"blob", Json{{"hex", "010203"}}}, {"nothing", nullptr}, {"r", "1.5"},
      {"id", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}, {"doc", "{\"k\": 1}"}, {"list", "{1,2}"}, {"m", "glad"},
      {"p", 4}, {"n", nullptr}};
  for (const auto& [column, value] : expected) EXPECT_EQ(row.at(column), value) << column;
  // The loop above only looks up the columns it knows, so the count is what catches one that is in
  // the result but not in the list.
  EXPECT_EQ(result.columns.size(), expected.size());

  // JSON has no number for NaN and the infinities: they are the server's own texts.
  EXPECT_EQ(rows("SELECT 'Infinity'::float8 AS inf, '-Infinity'::float8 AS minus, 'NaN'::numeric AS nn, false AS no, "
                 "''::bytea AS empty")
                .rows[0],
            (Json{{"inf", "Infinity"}, {"minus", "-Infinity"}, {"nn", "NaN"}, {"no", false}, {"empty", Json{{"hex", ""}}}}));
  // Types outside the cascade show libpq's text form, never null.
  EXPECT_EQ(rows("SELECT '12:30:05'::time AS t, '{\"a\": [1]}'::json AS j, '1 day'::interval AS span").rows[0],
            (Json{{"t", "12:30:05"}, {"j", "{\"a\": [1]}"}, {"span", "1 day"}}));
}

TEST_F(PgDialect, RowShapesAndStatementErrors) {
  // A row is a JSON object, which holds one value per key, so the second column named a needs a
  // name of its own or its value would be lost. The column list and the row keys have to agree on
  // that new name.
  RowSet duplicate = rows("SELECT 1 AS a, 2 AS a, 'x' AS b");
  EXPECT_EQ(duplicate.columns, (std::vector<std::string>{"a", "a (2)", "b"}));
  EXPECT_EQ(duplicate.rows[0], (Json{{"a", 1}, {"a (2)", 2}, {"b", "x"}}));

  // The column names come from the result's description and not from its rows, so a result without
  // rows still has its header.
  RowSet empty = rows("SELECT 1 AS one WHERE false");
  EXPECT_EQ(empty.columns, std::vector<std::string>{"one"});
  EXPECT_TRUE(empty.rows.empty());

  auto parameter = pg_query_rows(*session_, "SELECT $1");
  ASSERT_FALSE(parameter.ok());
  EXPECT_NE(parameter.error().find("parameter"), std::string::npos) << parameter.error();

  // One call takes one statement. Two in a single text are an error, and the result of neither is
  // handed back.
  auto two = pg_query_rows(*session_, "SELECT 1; SELECT 2");
  EXPECT_FALSE(two.ok());

  auto missing = pg_query_rows(*session_, "SELECT * FROM missing_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("relation \"missing_table\" does not exist"), std::string::npos)
      << missing.error();
  // After three failed statements the same session still answers, so none of them left a result
  // unread or a transaction aborted.
  EXPECT_TRUE(pg_test(*session_).ok());
}

TEST_F(PgDialect, ExecuteCountsRowsAndTheCapLeavesTheConnectionReady) {
  run("CREATE TABLE numbers (n int4)");
  auto inserted = pg_execute(*session_, "INSERT INTO numbers SELECT generate_series(1, 10)");
  ASSERT_TRUE(inserted.ok());
  EXPECT_EQ(*inserted, 10u);
  // Rows 1 to 4 become 101 to 104, so in sorted order the table now reads 5, 6, 7, 8, 9, 10, 101
  // and so on. That is why the third row under the cap of 3 further down is 7.
  auto updated = pg_execute(*session_, "UPDATE numbers SET n = n + 100 WHERE n <= 4");
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(*updated, 4u);

  QueryOptions capped;
  capped.max_rows = 3;
  RowSet first = rows("SELECT n FROM numbers ORDER BY n", capped);
  EXPECT_EQ(first.columns, std::vector<std::string>{"n"});
  ASSERT_EQ(first.rows.size(), 3u);
  EXPECT_EQ(first.rows[2].at("n"), 7);
  QueryOptions none;
  // A cap of 0 means no rows at all, not a missing limit, and the header still comes back.
  none.max_rows = 0;
  EXPECT_EQ(rows("SELECT n FROM numbers", none).columns, std::vector<std::string>{"n"});
  // This runs on the connection whose last two results were cut short; it only works if what was
  // left of them was read or cancelled. The cast to int4 matters, since count(*) is an int8 and
  // would arrive as the text "10".
  EXPECT_EQ(rows("SELECT count(*)::int4 AS c FROM numbers").rows[0].at("c"), 10);
}

TEST_F(PgDialect, ReadOnlyRunsChangeNothing) {
  run("CREATE TABLE kept (id int4 PRIMARY KEY, note text)");
  run("CREATE SEQUENCE counter");
  run("INSERT INTO kept VALUES (1, 'a'), (2, 'b')");
  QueryOptions read_only;
  read_only.read_only = true;
  // Two of these look like reads: nextval moves a sequence from inside a SELECT, and the last one
  // ends in a SELECT but deletes in its WITH part. Going by the first keyword would not catch
  // them, and each has to give the same refusal text as a plain write.
  const std::vector<std::string> writes = {
      "INSERT INTO kept VALUES (3, 'c')", "UPDATE kept SET note = 'x'", "DELETE FROM kept",
      "DROP TABLE kept", "TRUNCATE kept", "ALTER TABLE kept ADD COLUMN extra int4",
      "CREATE TABLE sneaky (a int4)", "SELECT nextval('counter')",
      "WITH gone AS (DELETE FROM kept RETURNING *) SELECT * FROM gone"};
  for (const auto& sql : writes) {
    auto result = pg_query_rows(*session_, sql, read_only);
    ASSERT_FALSE(result.ok()) << sql;
    EXPECT_EQ(result.error(), kReadOnlyRefusal) << sql;
  }
  EXPECT_EQ(rows("SELECT id, note FROM kept ORDER BY id").rows,
            (std::vector<Json>{{{"id", 1}, {"note", "a"}}, {{"id", 2}, {"note", "b"}}}));
  // Shows that DROP TABLE and CREATE TABLE left nothing behind either. The sequence does not
  // appear, because the list only takes ordinary tables.
  EXPECT_EQ(table_names(), std::vector<std::string>{"kept"});

  // An ordinary mistake in a read-only run has to come back as the server's own message, not as
  // the read-only refusal.
  auto broken = pg_query_rows(*session_, "SELECT * FROM nowhere", read_only);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("nowhere"), std::string::npos);
  EXPECT_EQ(rows("SELECT note FROM kept WHERE id = 2", read_only).rows[0].at("note"), "b");
  // A statement that has no plan to read runs as it is.
  EXPECT_EQ(rows("SHOW standard_conforming_strings", read_only).rows[0].at("standard_conforming_strings"), "on");
  // A write without the option still works, so the read-only runs before it left no setting behind
  // on the session.
  run("INSERT INTO kept VALUES (3, 'c')");
}

// In PostgreSQL an error inside a transaction aborts all of it unless the work goes back to a
// savepoint. Each refused or failing run here therefore has to undo itself without touching the
// row inserted after BEGIN.
TEST_F(PgDialect, ReadOnlyRunInsideAnOpenTransactionKeepsIt) {
  run("CREATE TABLE kept (id int4)");
  run("BEGIN");
  run("INSERT INTO kept VALUES (1)");
  QueryOptions read_only;
  read_only.read_only = true;
  auto refused = pg_query_rows(*session_, "DELETE FROM kept", read_only);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kReadOnlyRefusal);
  // The count of 1 shows two things at once: the uncommitted row is visible to a read-only run,
  // and the refused DELETE did not remove it.
  EXPECT_EQ(rows("SELECT count(*)::int4 AS c FROM kept", read_only).rows[0].at("c"), 1);
  EXPECT_FALSE(pg_query_rows(*session_, "SELECT * FROM nowhere", read_only).ok());
  EXPECT_EQ(rows("SHOW standard_conforming_strings", read_only).rows.size(), 1u);
  // The user's own transaction is still open and still writable.
  run("INSERT INTO kept VALUES (2)");
  run("COMMIT");
  EXPECT_EQ(rows("SELECT count(*)::int4 AS c FROM kept").rows[0].at("c"), 2);
}

// A read-only run whose rows stop at an error part way, read whole or row
// by row, ends its read-only scope however far it got: the next statement
// runs, and a transaction the user opened keeps its work and stays open.
TEST_F(PgDialect, ARunThatFailsPartWayEndsItsScope) {
  run("CREATE TABLE n (id int4)");
  run("INSERT INTO n SELECT generate_series(1, 5)");
  // Read in the order inserted, id 1 gives 10 / 2 = 5 and id 2 gives 10 / 1 = 10, and id 3 then
  // divides by zero. The error thus comes after rows have already been produced, not at the start
  // of the statement.
  const std::string failing = "SELECT 10 / (3 - id) AS q FROM n";
  QueryOptions whole;
  whole.read_only = true;
  QueryOptions row_by_row = whole;
  // 100 is more than the five or six rows of the table, so the cap cannot end the run before the
  // failing row is reached.
  row_by_row.max_rows = 100;
  auto count = [&](const QueryOptions& options) { return rows("SELECT count(*)::int4 AS c FROM n", options); };
  // The pass inside a transaction has to come last: it leaves the transaction open on purpose, and
  // the insert and COMMIT after the loop belong to it.
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in the user's transaction" : "outside a transaction");
    if (in_transaction) {
      run("BEGIN");
      run("INSERT INTO n VALUES (6)");
    }
    const Json expected = in_transaction ? 6 : 5;
    for (const QueryOptions* options : {&whole, &row_by_row}) {
      auto failed = pg_query_rows(*session_, failing, *options);
      ASSERT_FALSE(failed.ok());
      EXPECT_NE(failed.error().find("division by zero"), std::string::npos) << failed.error();
      EXPECT_EQ(count(*options).rows[0].at("c"), expected);
    }
    // Here the failing runs are nested in a scope that is already read-only. They may undo their
    // own part only: the counts need a transaction that is not aborted, and the refused INSERT at
    // the end shows that the outer scope has not been lifted.
    Status scoped = pg_within_read_only(*session_, [&]() -> Status {
      EXPECT_FALSE(pg_query_rows(*session_, failing, row_by_row).ok());
      // Empty options ask for no read-only run of their own, so this reads directly in the
      // surrounding scope.
      EXPECT_EQ(count({}).rows[0].at("c"), expected);
      // A statement whose plan cannot be read.
      EXPECT_FALSE(pg_query_rows(*session_, "SELECT * FROM nowhere", row_by_row).ok());
      EXPECT_EQ(count({}).rows[0].at("c"), expected);
      EXPECT_FALSE(pg_execute(*session_, "INSERT INTO n VALUES (7)").ok()) << "the scope is still read-only";
      return {};
    });
    EXPECT_TRUE(scoped.ok()) << scoped.error();
  }
  run("INSERT INTO n VALUES (8)");
  run("COMMIT");
  // Five rows from the start plus 6 and 8 make 7. The row with id 7 was refused in both passes,
  // and a transaction lost on the way would have taken 6 with it.
  EXPECT_EQ(count({}).rows[0].at("c"), 7);
}

TEST_F(PgDialect, TableListOfTheCurrentSchema) {
  run("CREATE TABLE beta (id serial PRIMARY KEY, note text)");
  run("CREATE TABLE alpha (id int4)");
  run("INSERT INTO beta (note) SELECT repeat('x', 3000) FROM generate_series(1, 5)");
  // The listed row count is n_live_tup, a statistic and not a count of the table. ANALYZE sets it;
  // without this line the 5 expected below could not be relied on.
  run("ANALYZE beta");
  run("CREATE VIEW beta_view AS SELECT id FROM beta");
  run("CREATE MATERIALIZED VIEW beta_snapshot AS SELECT id FROM beta");
  run("CREATE TABLE events (at date) PARTITION BY RANGE (at)");
  run("CREATE TABLE events_2024 PARTITION OF events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')");
  run("CREATE SCHEMA side");
  run("CREATE TABLE side.hidden (id int4 PRIMARY KEY)");
  // The list takes relkind 'r' alone. That leaves out the view, the materialized view and the
  // partitioned parent events, while its partition events_2024 is an ordinary table and stays in.
  EXPECT_EQ(table_names(), (std::vector<std::string>{"alpha", "beta", "events_2024"}));

  auto beta = pg_table_info(*session_, "beta");
  ASSERT_TRUE(beta.ok());
  ASSERT_TRUE(beta->has_value());
  Json entry = to_json(**beta);
  EXPECT_EQ(entry.at("engine"), "postgres");
  EXPECT_EQ(entry.at("rows"), 5);
  EXPECT_EQ(entry.at("rows_approx"), true);
  EXPECT_GT(entry.at("data_length").get<std::int64_t>(), 0);
  EXPECT_GT(entry.at("index_length").get<std::int64_t>(), 0);
  EXPECT_EQ(entry.at("data_free"), 0);
  EXPECT_EQ(entry.at("collation"), "");
  EXPECT_EQ(entry.at("comment"), "");
  EXPECT_EQ(entry.at("auto_increment"), nullptr);
  // Nine fields are checked by name above, so the size leaves room for exactly one more and fails
  // when a field is added.
  EXPECT_EQ(entry.size(), 10u);

  // A table of another schema is not the current schema's: nothing is found.
  auto hidden = pg_table_info(*session_, "hidden");
  ASSERT_TRUE(hidden.ok());
  EXPECT_FALSE(hidden->has_value());
  EXPECT_TRUE(pg_table_columns(*session_, "hidden")->empty());
  EXPECT_TRUE(pg_table_primary_key(*session_, "hidden")->empty());
  EXPECT_TRUE(pg_table_indexes(*session_, "hidden")->empty());
  // An unknown table is not an error here: the column list is simply empty, which leaves the blank
  // line between the two brackets.
  EXPECT_EQ(*pg_table_create_sql(*session_, "hidden"), "CREATE TABLE \"hidden\" (\n\n);");

  // With that schema first on the search path it is the current schema.
  run("SET search_path TO side, public");
  // current_schema() is worked out each time a query runs, so the same session has to switch to
  // the other schema at once, with no answer kept from before.
  EXPECT_EQ(table_names(), std::vector<std::string>{"hidden"});
  EXPECT_EQ(*pg_table_primary_key(*session_, "hidden"), std::vector<std::string>{"id"});
}

TEST_F(PgDialect, RowEstimate) {
  run("CREATE TABLE counted (id int4)");
  run("INSERT INTO counted SELECT generate_series(1, 7)");
  run("ANALYZE counted");
  auto estimate = pg_table_row_estimate(*session_, "counted");
  ASSERT_TRUE(estimate.ok()) << estimate.error();
  EXPECT_EQ(*estimate, 7);
  // No statistics row for the name reads as 0 and not as an error.
  EXPECT_EQ(*pg_table_row_estimate(*session_, "no_such_table"), 0);

  run("CREATE SCHEMA side");
  run("CREATE TABLE side.counted (id int4)");
  // The estimate query matches on relname alone, so a second table of that name in another schema
  // gives two rows. The lookup then reports an error instead of picking one of them.
  EXPECT_FALSE(pg_table_row_estimate(*session_, "counted").ok());
}

TEST_F(PgDialect, ColumnsKeysIndexesAndCreateStatement) {
  run("CREATE TABLE users (b int4 NOT NULL, a int4 NOT NULL, email varchar(255), bio text, tags text[], "
      "PRIMARY KEY (b, a))");
  run("CREATE UNIQUE INDEX users_email_key ON users (email)");
  run("CREATE INDEX users_tags ON users USING gin (tags)");
  run("CREATE INDEX users_pair ON users (bio, email)");

  auto columns = pg_table_columns(*session_, "users");
  ASSERT_TRUE(columns.ok()) << columns.error();
  ASSERT_EQ(columns->size(), 5u);
  EXPECT_EQ(to_json((*columns)[0]), (Json{{"field", "b"}, {"type", "integer"}, {"collation", ""}, {"null", "NO"},
                                          {"key", "PRI"}, {"default", nullptr}, {"extra", ""}, {"comment", ""},
                                          {"privileges", ""}}));
  EXPECT_EQ((*columns)[1].key, "PRI");
  EXPECT_EQ((*columns)[2].type, "character varying(255)");
  EXPECT_EQ((*columns)[2].null, "YES");
  // The email column has a unique index, yet its key stays empty: among these columns only those
  // of the primary key are marked.
  EXPECT_EQ((*columns)[2].key, "");
  EXPECT_EQ((*columns)[3].type, "text");
  EXPECT_EQ((*columns)[4].type, "ARRAY");

  EXPECT_EQ(*pg_table_primary_key(*session_, "users"), (std::vector<std::string>{"b", "a"}));

  auto indexes = pg_table_indexes(*session_, "users");
  ASSERT_TRUE(indexes.ok()) << indexes.error();
  std::vector<std::string> names;
  for (const auto& index : *indexes) names.push_back(index.name);
  // The server names the primary key's index users_pkey, which would sort third, between
  // users_pair and users_tags. It is shown as PRIMARY and moved to the front, and the others keep
  // their order by name.
  EXPECT_EQ(names, (std::vector<std::string>{"PRIMARY", "users_email_key", "users_pair", "users_tags"}));
  EXPECT_EQ(to_json((*indexes)[0]),
            (Json{{"name", "PRIMARY"}, {"unique", true}, {"type", "BTREE"},
                  {"columns", Json::array({Json{{"seq", 1}, {"column", "b"}, {"sub_part", nullptr}},
                                           Json{{"seq", 2}, {"column", "a"}, {"sub_part", nullptr}}})}}));
  EXPECT_TRUE((*indexes)[1].unique);
  EXPECT_FALSE((*indexes)[2].unique);
  EXPECT_EQ((*indexes)[2].columns[1].column, "email");
  EXPECT_EQ((*indexes)[3].type, "BTREE");

  // serial is shorthand, not a stored type: the catalogue holds an integer that is NOT NULL with a
  // nextval default, and the statement is rebuilt from those parts. No primary key is declared, so
  // none appears in the text.
  run("CREATE TABLE t (id serial, note text)");
  auto create = pg_table_create_sql(*session_, "t");
  ASSERT_TRUE(create.ok()) << create.error();
  EXPECT_EQ(*create,
            "CREATE TABLE \"t\" (\n"
            "  \"id\" integer NOT NULL DEFAULT nextval('t_id_seq'::regclass),\n"
            "  \"note\" text\n"
            ");");
}

TEST_F(PgDialect, NamesWithQuotesTravelAsParameters) {
  run("CREATE TABLE \"it's \"\"odd\"\"\" (\"col\"\"q\" int4 PRIMARY KEY)");
  // The table's name as the catalogue stores it, with the doubled quotes of the SQL above undone.
  // The lookups take this form, and any quoting added on the way would make them find nothing.
  const std::string name = "it's \"odd\"";
  EXPECT_EQ(table_names(), std::vector<std::string>{name});
  auto columns = pg_table_columns(*session_, name);
  ASSERT_TRUE(columns.ok()) << columns.error();
  ASSERT_EQ(columns->size(), 1u);
  EXPECT_EQ((*columns)[0].field, "col\"q");
  EXPECT_EQ((*columns)[0].key, "PRI");
  EXPECT_EQ(*pg_table_primary_key(*session_, name), std::vector<std::string>{"col\"q"});
  EXPECT_EQ(pg_table_indexes(*session_, name)->size(), 1u);
  EXPECT_EQ(*pg_table_row_estimate(*session_, name), 0);
}

// The lookups are prepared on the connection. They must answer what the
// catalogue holds now, and a statement the user's own DEALLOCATE or PREPARE
// took away must neither fail a lookup nor abort the transaction it ran in.
// Each case starts on a connection of its own, whose lookups are prepared.
// What ends a page's order: the primary key; without one the narrowest
// unique index on NOT NULL columns alone (not one with a NULL-able column,
// a predicate or an expression); without that a table's ctid; and for a
// view every column, those of a type without an order by their text.
TEST_F(PgDialect, RowKeyOfEveryKindOfTable) {
  run("CREATE TYPE mood AS ENUM ('sad', 'glad')");
  run("CREATE DOMAIN short_text AS varchar(10)");
  run("CREATE TABLE keyed (b int4, a int4, note text, PRIMARY KEY (b, a))");
  run("CREATE TABLE coded (id int4, code text NOT NULL, wide text NOT NULL, other int4 NOT NULL)");
  run("CREATE UNIQUE INDEX coded_loose ON coded (id)");
  run("CREATE UNIQUE INDEX coded_partial ON coded (other) WHERE other > 0");
  run("CREATE UNIQUE INDEX coded_lower ON coded (lower(code))");
  run("CREATE UNIQUE INDEX coded_pair ON coded (code, wide)");
  // Created after the two-column index that also qualifies, so it is picked for being narrower and
  // not for being older.
  run("CREATE UNIQUE INDEX coded_code ON coded (code)");
  run("CREATE TABLE bare (x int4, y json)");
  run("CREATE MATERIALIZED VIEW kept AS SELECT 1 AS x");
  // One column for each kind of type that matters to the order: json has no ordering operator and
  // goes by its text, as does the array, while the enum and the domain over varchar are sorted as
  // they are.
  run("CREATE VIEW seen AS SELECT x, y, 'sad'::mood AS m, 's'::short_text AS s, ARRAY[1] AS list, x::varchar AS v FROM bare");
  using Column = RowKey::Column;
  struct Case {
    std::string table;
    RowKey key;
  };
  // Each key reads as primary key columns, ordering columns, whether the row's address is used,
  // and whether the rows can be told apart. The view has every column listed and still false at
  // the end, since two of its rows may be equal throughout. An unknown name gives an empty key
  // without an error.
  const std::vector<Case> cases = {
      {"keyed", {{"b", "a"}, {Column{"b", false}, Column{"a", false}}, false, true}},
      {"coded", {{}, {Column{"code", false}}, false, true}},
      {"bare", {{}, {}, true, true}},
      {"kept", {{}, {}, true, true}},
      {"seen",
       {{},
        {Column{"x", false}, Column{"y", true}, Column{"m", false}, Column{"s", false}, Column{"list", true},
         Column{"v", false}},
        false, false}},
      {"nowhere", {}},
  };
  // The second round repeats the lookups on the same connection, so an answer that changes once
  // they are prepared would show.
  for (int round = 0; round < 2; ++round) {
    for (const Case& item : cases) {
      SCOPED_TRACE(item.table);
      auto key = pg_table_row_key(*session_, item.table);
      ASSERT_TRUE(key.ok()) << key.error();
      EXPECT_EQ(key->primary_key, item.key.primary_key);
      std::vector<std::string> names;
      // The type flag is folded into the name, so "y as text" and "y" differ and a mismatch prints
      // readable lists.
      for (const Column& column : key->columns) names.push_back(column.name + (column.by_text ? " as text" : ""));
      std::vector<std::string> expected;
      for (const Column& column : item.key.columns) expected.push_back(column.name + (column.by_text ? " as text" : ""));
      EXPECT_EQ(names, expected);
      EXPECT_EQ(key->row_address, item.key.row_address);
      EXPECT_EQ(key->tells_rows_apart, item.key.tells_rows_apart);
    }
  }
  // The order the view's key gives is one the server runs.
  EXPECT_TRUE(pg_query_rows(*session_, "SELECT * FROM seen ORDER BY x, CAST(y AS TEXT), m, s, CAST(list AS TEXT), v").ok());
}

TEST_F(PgDialect, PreparedLookupsFollowTheCatalogueAndTheUsersStatements) {
  // Prepared statements live and die with their session, so a new connection is the way back to a
  // state with none. The old session is closed only once the new one has replaced it.
  auto reconnect = [&]() {
    ConnectionConfig config = *server_.config;
    config.database = database_;
    auto session = pg_connect(config);
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = std::move(session.value());
  };
  auto count_of_t = [&]() { return rows("SELECT count(*)::int4 AS c FROM t").rows[0].at("c"); };
  run("CREATE TABLE t (id int4 PRIMARY KEY, b int4 NOT NULL UNIQUE)");

  // A lookup planned once for the table answers its new key.
  for (int round = 0; round < 7; ++round) {
    EXPECT_EQ(*pg_table_primary_key(*session_, "t"), std::vector<std::string>{"id"});
  }
  run("ALTER TABLE t DROP CONSTRAINT t_pkey, ADD PRIMARY KEY (b)");
  EXPECT_EQ(*pg_table_primary_key(*session_, "t"), std::vector<std::string>{"b"});

  // A name taken before the first lookup.
  reconnect();
  // Takes the name with a matching parameter type and a believable answer. A lookup that ran
  // whatever stands under its name would report "not a key" and no error at all.
  run("PREPARE quillbox_primary_key (text) AS SELECT 'not a key'::name");
  EXPECT_EQ(*pg_table_primary_key(*session_, "t"), std::vector<std::string>{"b"});

  // Gone inside a read-only scope in the user's transaction, and outside one.
  reconnect();
  EXPECT_EQ(pg_table_columns(*session_, "t")->size(), 2u);
  run("BEGIN");
  run("INSERT INTO t VALUES (1, 1)");
  run("DEALLOCATE ALL");
  Status scoped = pg_within_read_only(*session_, [&]() -> Status {
    EXPECT_EQ(*pg_table_primary_key(*session_, "t"), std::vector<std::string>{"b"});
    // The row (2, 2) clashes with no key in the table, so only the read-only scope can make this
    // insert fail. Recovering the lost lookup must not have ended that scope.
    EXPECT_FALSE(pg_execute(*session_, "INSERT INTO t VALUES (2, 2)").ok()) << "the scope is still read-only";
    return {};
  });
  EXPECT_TRUE(scoped.ok()) << scoped.error();
  // The estimate and the key, read together once both are prepared, and
  // one by one again when they are found gone.
  for (bool deallocated : {false, false, true}) {
    if (deallocated) run("DEALLOCATE ALL");
    scoped = pg_within_read_only(*session_, [&]() -> Status {
      PgEstimateAndKey read = pg_table_estimate_and_key(*session_, "t");
      EXPECT_TRUE(read.row_estimate.ok()) << read.row_estimate.error();
      EXPECT_TRUE(read.key.ok()) << read.key.error();
      if (read.key.ok()) {
        EXPECT_EQ(read.key->primary_key, std::vector<std::string>{"b"});
      }
      EXPECT_FALSE(pg_execute(*session_, "INSERT INTO t VALUES (2, 2)").ok()) << "the scope is still read-only";
      return {};
    });
    EXPECT_TRUE(scoped.ok()) << scoped.error();
  }
  run("DEALLOCATE ALL");
  EXPECT_EQ(pg_table_columns(*session_, "t")->size(), 2u);
  run("INSERT INTO t VALUES (3, 3)");
  run("COMMIT");
  // The two rows are (1, 1) and (3, 3). The first was inserted before the lookups were
  // deallocated, so it would be missing had any recovery rolled back the user's transaction.
  EXPECT_EQ(count_of_t(), 2);

  // Gone inside a read-only scope of its own.
  reconnect();
  EXPECT_EQ(pg_table_columns(*session_, "t")->size(), 2u);
  run("DEALLOCATE ALL");
  // This time no transaction of the user's is open, so recovering the lookup has only the scope's
  // own one to work in and must leave it read-only.
  scoped = pg_within_read_only(*session_, [&]() -> Status {
    EXPECT_EQ(pg_table_columns(*session_, "t")->size(), 2u);
    EXPECT_FALSE(pg_execute(*session_, "INSERT INTO t VALUES (4, 4)").ok()) << "the scope is still read-only";
    return {};
  });
  EXPECT_TRUE(scoped.ok()) << scoped.error();
  EXPECT_EQ(count_of_t(), 2);

  // The read-only check's own lookups of views and function bodies, gone
  // or their names taken, still find what a statement reaches, in any letter
  // case: here a function that planning the statement would already run,
  // since it is immutable, so the plan would no longer show its call.
  run("CREATE FUNCTION sleeps() RETURNS int IMMUTABLE LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0); RETURN 1; "
      "END $$");
  run("CREATE VIEW \"Sleepy\" AS SELECT sleeps() AS s");
  QueryOptions read_only;
  read_only.read_only = true;
  // The view keeps its capital letter through the quotes, while SLEEPS() is folded to sleeps by
  // the server. The plain table at the end shows that the check does not simply refuse everything.
  const std::vector<std::string> reaching = {"SELECT * FROM \"Sleepy\"", "SELECT SLEEPS()", "SELECT * FROM t"};
  auto checked = [&]() {
    std::vector<std::string> answers;
    for (const std::string& sql : reaching) {
      auto answer = pg_query_rows(*session_, sql, read_only);
      answers.push_back(answer.ok() ? "rows" : answer.error());
    }
    return answers;
  };
  const std::vector<std::string> expected = {kDangerousCallRefusal, kDangerousCallRefusal, "rows"};
  reconnect();
  // Both planted statements answer with the definition SELECT 1, which contains no call. A check
  // that believed them would let the first two statements through.
  run("PREPARE quillbox_view_definitions (text) AS SELECT false, 'SELECT 1'::text");
  run("PREPARE quillbox_bodies_and_definitions (text, text) AS SELECT true, 'SELECT 1'::text");
  EXPECT_EQ(checked(), expected) << "names taken before the first lookup";
  for (bool in_scope : {false, true}) {
    reconnect();
    // This first round, on a fresh connection, gets the lookups prepared, so that DEALLOCATE ALL
    // has something to take away before the second.
    EXPECT_EQ(checked(), expected);
    run("DEALLOCATE ALL");
    if (!in_scope) {
      EXPECT_EQ(checked(), expected) << "gone outside a scope";
      continue;
    }
    scoped = pg_within_read_only(*session_, [&]() -> Status {
      // All three statements run inside one scope, so the two refusals must leave it usable for
      // the third, which still has to return its rows.
      EXPECT_EQ(checked(), expected) << "gone inside a scope";
      EXPECT_FALSE(pg_execute(*session_, "INSERT INTO t VALUES (4, 4)").ok()) << "the scope is still read-only";
      return {};
    });
    EXPECT_TRUE(scoped.ok()) << scoped.error();
  }
  EXPECT_EQ(count_of_t(), 2);
}

}  // namespace
}  // namespace qb
