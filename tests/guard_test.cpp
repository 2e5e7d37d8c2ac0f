/*
 * Runs tables of SQL texts through the read-only guard and compares every answer with an exact
 * expected string, or with a plain yes or no for the question whether a statement only reads. Each
 * row names its engine, because comments, quotes and row limits are read differently by SQLite,
 * MySQL and PostgreSQL. The checks cover four stages: the verdict on a statement, its normalised
 * text, the row cap written into it, and its classing as a read. The tests share only constants
 * and message builders, so they can run in any order. Since refusals are compared whole, rewording
 * a message in the guard means changing the constants here as well.
 */
#include "sql/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

// Stands for acceptance: the verdict loop turns a successful status into an empty string, so a row
// with this value fails as soon as the guard returns any message.
constexpr const char* kPass = "";
// Only the tail of the message, starting with the quote that closes the refused word. The escape
// is an em dash and must match the guard's message byte for byte.
const std::string kStatementType =
    "\" is not allowed. Use SELECT, SHOW, DESCRIBE, EXPLAIN, or PRAGMA \u2014 or turn on Edit-Mode.";
// The tail for a word found by the scan inside a statement whose first word was allowed. It
// differs from the tail above, so a row also pins which of the two checks refused the text.
const std::string kForbidden = "\" \u2014 this explorer is read-only. Turn on Edit-Mode to change data.";

// The word is expected in capitals however the SQL spells it: "table t" must be answered with
// Statement type "TABLE" and then the shared tail.
std::string statement_type(const std::string& word) { return "Statement type \"" + word + kStatementType; }
// Where several forbidden words occur, the argument pins the one that is reported. For "WITH x AS
// (SELECT 1) UPDATE big SET n = -n" that is UPDATE, although SET, which is refused on its own in
// another row, follows it.
std::string forbidden(const std::string& word) { return "Forbidden keyword \"" + word + kForbidden; }

// Rows are filled by position, so the order of these fields must stay in step with every row of
// the table. The SQL is a C string and therefore ends at its first NUL byte.
struct GuardCase {
  const char* sql;
  bool edit_mode;
  // The same text can get opposite verdicts: "SELECT 1 # DROP" passes on MySQL, where the rest is
  // a comment, and is refused on SQLite, where DROP is still a word of the statement.
  Engine engine;
  // Owns its text because many verdicts are joined at run time; a pointer into such a temporary
  // string would dangle once the row is built.
  std::string verdict;  // empty when the statement passes
};

// The expected messages also fix the order of the checks. "INSERT INTO t VALUES (1)" is refused
// for its statement word, not for INTO, so the first word is judged before the scan. "SELECT *
// FROM t INTO OUTFILE '/tmp/x'" is refused for INTO when read-only and for the file export in
// Edit-Mode, so the scan comes before the export check.
TEST(Guard, VerdictsAndMessages) {
  // Many refusals stand beside a close neighbour that must pass, to hold the word boundaries:
  // SLEEP (5) is refused even with a blank before its parenthesis, while sleepy(1) passes.
  // Likewise pg_advisory_lock is refused because a session lock outlives a rollback, while
  // pg_advisory_xact_lock passes because its lock ends with the transaction. When adding a name to
  // the guard, add both kinds of row.
  const std::vector<GuardCase> cases = {
      // Empty texts and statement counts.
      {"", false, Engine::Sqlite, "Query is empty."},
      {" -- only a comment\n /* and another */ ;; ", false, Engine::Sqlite, "Query is empty."},
      {"SELECT 1;;", false, Engine::Sqlite, kPass},
      {"SELECT 1; SELECT 2", false, Engine::Sqlite, "Only a single statement is allowed."},
      {"SELECT 1; DROP TABLE t", true, Engine::Sqlite, "Only a single statement is allowed."},
      {"SELECT ';'", false, Engine::Sqlite, "Only a single statement is allowed."},
      {"SELECT 1 -- ;\n; DELETE FROM t", true, Engine::Sqlite, "Only a single statement is allowed."},
      // Statement words.
      {"(SELECT 1)", false, Engine::Sqlite, "Could not parse statement type."},
      {"(SELECT 1)", true, Engine::Sqlite, "Could not parse statement type."},
      {"SELECT1", false, Engine::Sqlite, "Could not parse statement type."},
      {"SELECT_x FROM t", false, Engine::Sqlite, "Could not parse statement type."},
      {"VALUES (1)", false, Engine::Sqlite, statement_type("VALUES")},
      {"table t", false, Engine::Postgres, statement_type("TABLE")},
      {"delete from t", false, Engine::Sqlite, statement_type("DELETE")},
      // A write refused for its statement word, by the guard itself and on
      // every engine, before the database's read-only scope could see it.
      {"INSERT INTO t VALUES (1)", false, Engine::Sqlite, statement_type("INSERT")},
      {"insert into t select * from u", false, Engine::MySql, statement_type("INSERT")},
      {"Insert Into t Default Values", false, Engine::Postgres, statement_type("INSERT")},
      {"INSERT INTO t VALUES (1)", true, Engine::Sqlite, kPass},
      {"DELETE FROM t", true, Engine::Sqlite, kPass},
      {"ATTACH 'x.db' AS x", false, Engine::Sqlite, statement_type("ATTACH")},
      // The word scan, literals and quoted names included.
      {"SELECT * FROM t WHERE a = 'set'", false, Engine::Sqlite, forbidden("SET")},
      {"SELECT updated_at FROM t", false, Engine::Sqlite, kPass},
      {"SELECT a INTO b FROM t", false, Engine::MySql, forbidden("INTO")},
      {"EXPLAIN ANALYZE DELETE FROM t", false, Engine::Postgres, forbidden("DELETE")},
      {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", false, Engine::Postgres, forbidden("DELETE")},
      {"SELECT \"drop\" FROM t", false, Engine::Sqlite, forbidden("DROP")},
      {"SELECT 1 FROM t2drop", false, Engine::Sqlite, kPass},
      {"SELECT \u00e9drop FROM t", false, Engine::Sqlite, kPass},  // one Unicode word, not DROP
      {"SELECT a\u00a0drop FROM t", false, Engine::Sqlite, forbidden("DROP")},  // NBSP separates words
      // Circled letters are alphabetic, so they belong to the word before them.
      {"SELECT\u24b6 FROM t", false, Engine::Sqlite, "Could not parse statement type."},
      {"SELECT 1 FROM drop\u24d0", false, Engine::Sqlite, kPass},
      {"SHOW CREATE TABLE t", false, Engine::MySql, kPass},
      {"describe t", false, Engine::MySql, kPass},
      {"PRAGMA index_list(t)", false, Engine::Sqlite, kPass},
      // Writing PRAGMAs: no forbidden word, still refused.
      {"PRAGMA user_version = 5", false, Engine::Sqlite, kReadOnlyRefusal},
      {"PRAGMA main.journal_mode=WAL", false, Engine::Sqlite, kReadOnlyRefusal},
      {"PRAGMA application_id(7)", false, Engine::Sqlite, kReadOnlyRefusal},
      {"PRAGMA \"schema_version\" (1)", false, Engine::Sqlite, kReadOnlyRefusal},
      {"PRAGMA optimize", false, Engine::Sqlite, forbidden("OPTIMIZE")},
      {"PRAGMA incremental_vacuum", false, Engine::Sqlite, kReadOnlyRefusal},
      {"PRAGMA wal_checkpoint(PASSIVE)", false, Engine::Sqlite, kReadOnlyRefusal},
      {"PRAGMA user_version", false, Engine::Sqlite, kPass},
      {"PRAGMA main.table_info('t')", false, Engine::Sqlite, kPass},
      {"PRAGMA user_version = 5", true, Engine::Sqlite, kPass},
      // Functions and file exports, in both modes.
      {"SELECT SLEEP (5)", false, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT load_file('/etc/passwd')", true, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT benchmark(1, 1)", true, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT sleepy(1)", false, Engine::MySql, kPass},
      {"SELECT \"sleep\"(1)", true, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT `GET_LOCK` (1, 2)", true, Engine::MySql, "Dangerous function call is not allowed."},
      // Functions that act beyond the rolled-back transaction: refused with
      // Edit-Mode off, on their own engine, as words or quoted names.
      {"SELECT dblink_exec('dbname=x', chr(68))", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT * FROM public.dblink ('c', 'q') AS t(a int)", false, Engine::Postgres,
       "Dangerous function call is not allowed."},
      {"SELECT \"dblink_connect\"('c')", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_catalog.PG_TERMINATE_BACKEND(42)", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_cancel_backend(42)", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_advisory_lock(1)", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_try_advisory_lock_shared(1)", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_advisory_unlock_all()", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_advisory_xact_lock(1), pg_try_advisory_xact_lock(2)", false, Engine::Postgres, kPass},
      {"SELECT pg_reload_conf()", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_switch_wal()", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT lo_export(1, '/tmp/x')", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT lo_import('/etc/passwd')", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT pg_terminate_backend(42)", true, Engine::Postgres, kPass},
      {"SELECT dblinks FROM t", false, Engine::Postgres, kPass},
      // Functions that run an SQL text of their own.
      {"SELECT Query_To_Xml_And_XmlSchema('select 1', true, false, '')", false, Engine::Postgres,
       "Dangerous function call is not allowed."},
      {"SELECT pg_catalog.cursor_to_xml('c', 1, true, false, '')", false, Engine::Postgres,
       "Dangerous function call is not allowed."},
      {"SELECT * FROM ts_stat ('select v from t')", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT * FROM crosstab('select 1')", false, Engine::Postgres, "Dangerous function call is not allowed."},
      {"SELECT query_to_xml('select 1', true, false, '')", true, Engine::Postgres, kPass},
      {"SELECT query_to_xml_done FROM t", false, Engine::Postgres, kPass},
      {"SELECT my_dblink(1)", false, Engine::Postgres, kPass},
      {"SELECT RELEASE_LOCK('a')", false, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT release_all_locks ()", false, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT MASTER_POS_WAIT('f', 4)", false, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT master_gtid_wait('0-1-1')", false, Engine::MySql, "Dangerous function call is not allowed."},
      {"SELECT RELEASE_LOCK('a')", true, Engine::MySql, kPass},
      {"SELECT release_lock(1)", false, Engine::Sqlite, kPass},
      // A write after a WITH clause is refused like the write itself.
      {"WITH x AS (SELECT 1) UPDATE big SET n = -n", false, Engine::Sqlite, forbidden("UPDATE")},
      {"WITH x AS (SELECT 1) UPDATE big SET n = -n", true, Engine::Sqlite, kPass},
      {"SELECT * FROM t INTO OUTFILE '/tmp/x'", true, Engine::MySql, "File export keywords are not allowed."},
      {"SELECT * FROM t INTO OUTFILE '/tmp/x'", false, Engine::MySql, forbidden("INTO")},
      {"SHOW DUMPFILE", false, Engine::MySql, "File export keywords are not allowed."},
      // Comments are removed before the checks; literals are kept whole.
      {"SELECT 1 /* DROP */", false, Engine::Sqlite, kPass},
      {"SELECT 1 # DROP", false, Engine::MySql, kPass},
      {"SELECT 1 # DROP", false, Engine::Sqlite, forbidden("DROP")},  // "#" is no comment there
      {"SELECT '-- x' , 1", false, Engine::Sqlite, kPass},
      {"/* c */ SELECT 1", false, Engine::Sqlite, kPass},
  };
  // A mismatch is recorded without leaving the loop, so one run reports every row that fails.
  for (const GuardCase& test : cases) {
    Status status = validate_sql(test.sql, test.edit_mode, test.engine);
    // The error text is read only when the status is a failure; success has no message and becomes
    // the empty verdict.
    std::string verdict = status ? "" : status.error();
    EXPECT_EQ(verdict, test.verdict) << test.sql << " (edit mode " << test.edit_mode << ")";
  }
}

// Serves both rewriting tests below, whose functions take no Edit-Mode. Plain pointers are enough
// here, since both texts are string literals that live as long as the program.
struct TextCase {
  const char* sql;
  Engine engine;
  const char* expected;
};

TEST(Guard, NormalisesOutsideLiteralsOnly) {
  // "SELECT 5---2 --;" on MySQL shows why minus signs are set apart. Neither "--" is followed by a
  // blank, so neither opens a comment. Once the last semicolon is dropped, though, the second pair
  // would end the text and read as a comment, and would swallow a LIMIT added later. Written as "-
  // -" it keeps its meaning. The backslash rows work the same way: on MySQL the quote after the
  // backslash stays inside the literal, on SQLite it closes it and the rest is a comment.
  const std::vector<TextCase> cases = {
      {"  SELECT\n\t1 ;; ", Engine::Sqlite, "SELECT 1"},
      {"SELECT 1 ; ;", Engine::Sqlite, "SELECT 1 ;"},
      {"SELECT 1 -- note\nFROM t", Engine::Sqlite, "SELECT 1 FROM t"},
      {"SELECT a/* x */b", Engine::Sqlite, "SELECT a b"},
      {"SELECT 'a  --  b\n c'", Engine::Sqlite, "SELECT 'a  --  b\n c'"},
      {"SELECT 'it''s  /* x */'", Engine::Sqlite, "SELECT 'it''s  /* x */'"},
      {"SELECT \"a  b\", `c  d`, [e  f]", Engine::Sqlite, "SELECT \"a  b\", `c  d`, [e  f]"},
      {"SELECT 'a\\'  #  b'  # c", Engine::MySql, "SELECT 'a\\'  #  b'"},
      {"SELECT 'a\\'  --  b'", Engine::Sqlite, "SELECT 'a\\'"},  // no backslash escapes in SQLite
      {"SELECT 'x' # y", Engine::Postgres, "SELECT 'x' # y"},
      {"SELECT $f$ a  -- b $f$, $$ ; $$", Engine::Postgres, "SELECT $f$ a  -- b $f$, $$ ; $$"},
      {"SELECT E'a\\'  -- b'", Engine::Postgres, "SELECT E'a\\'  -- b'"},
      {"SELECT 'open  literal;", Engine::Sqlite, "SELECT 'open  literal;"},
      {"SELECT 1 /* open comment", Engine::Sqlite, "SELECT 1"},
      {"SELECT\u3000\u00a01", Engine::Sqlite, "SELECT 1"},
      // On MySQL "--" opens a comment only before a blank or a control
      // character, or at the end of the text.
      {"SELECT 5--2 AS r", Engine::MySql, "SELECT 5- -2 AS r"},
      {"SELECT 5---2 --;", Engine::MySql, "SELECT 5- - -2 - -"},
      {"SELECT 5--2 AS r", Engine::Postgres, "SELECT 5"},
      {"SELECT 5-- 2\nAS r", Engine::MySql, "SELECT 5 AS r"},
      {"SELECT 5--\t2", Engine::MySql, "SELECT 5"},
      {"SELECT 5 --", Engine::MySql, "SELECT 5"},
      {"SELECT a --x\nFROM t", Engine::MySql, "SELECT a - -x FROM t"},
      // A line comment ends at a line feed; a carriage return ends it only
      // on PostgreSQL.
      {"SELECT 1 # x\r, 2\nFROM t", Engine::MySql, "SELECT 1 FROM t"},
      {"SELECT 1 -- x\r, 2", Engine::MySql, "SELECT 1"},
      {"SELECT 1 -- x\r, 2", Engine::Sqlite, "SELECT 1"},
      {"SELECT 1 -- x\r, 2", Engine::Postgres, "SELECT 1 , 2"},
  };
  for (const TextCase& test : cases) EXPECT_EQ(normalize_sql(test.sql, test.engine), test.expected) << test.sql;
}

// A limit is left alone when it is within the cap, lowered when it is above, and added when there
// is none at the top level. In "LIMIT 10 ,5000" the second number is the row count, so only it is
// lowered, giving "LIMIT 10, 200"; in "LIMIT 1000, 10" the large number is the offset and stays. A
// count too long for an integer must end at the cap, not wrap round to a small or negative number.
TEST(Guard, CapsTopLevelLimitOnly) {
  // The form of an added cap follows the query: after "OFFSET 10 ROWS" it is a FETCH NEXT, after
  // "OFFSET 5" a LIMIT. Words count only as whole words outside literals, quoted names and
  // parentheses, so "xLIMIT 5" and "LIMIT alls" still get a cap of their own, as does a query
  // whose only limit is in a subquery.
  const std::vector<TextCase> cases = {
      {"SELECT * FROM t", Engine::Sqlite, "SELECT * FROM t LIMIT 200"},
      {"SELECT * FROM t;;", Engine::Sqlite, "SELECT * FROM t LIMIT 200"},
      {"SELECT 1 -- c", Engine::Sqlite, "SELECT 1 LIMIT 200"},
      {"SELECT * FROM t --;", Engine::MySql, "SELECT * FROM t - - LIMIT 200"},
      {"SELECT * FROM t LIMIT 1000", Engine::Sqlite, "SELECT * FROM t LIMIT 200"},
      {"select * from t limit   5", Engine::Sqlite, "select * from t LIMIT 5"},
      {"SELECT * FROM t LIMIT 0007", Engine::Sqlite, "SELECT * FROM t LIMIT 7"},
      {"SELECT * FROM t LIMIT 10 OFFSET 40", Engine::Postgres, "SELECT * FROM t LIMIT 10 OFFSET 40"},
      {"SELECT * FROM t LIMIT 1000, 10", Engine::MySql, "SELECT * FROM t LIMIT 1000, 10"},
      {"SELECT * FROM t LIMIT 10 ,5000", Engine::Sqlite, "SELECT * FROM t LIMIT 10, 200"},
      {"SELECT * FROM t LIMIT 99999999999999999999999", Engine::Sqlite, "SELECT * FROM t LIMIT 200"},
      {"SELECT * FROM t LIMIT \u0661\u0662", Engine::Sqlite, "SELECT * FROM t LIMIT 200"},
      {"SELECT * FROM (SELECT * FROM t LIMIT 5) s", Engine::Sqlite,
       "SELECT * FROM (SELECT * FROM t LIMIT 5) s LIMIT 200"},
      {"WITH x AS (SELECT 1 LIMIT 1) SELECT * FROM x", Engine::Sqlite,
       "WITH x AS (SELECT 1 LIMIT 1) SELECT * FROM x LIMIT 200"},
      {"SELECT 'LIMIT 5' FROM t", Engine::Sqlite, "SELECT 'LIMIT 5' FROM t LIMIT 200"},
      {"SELECT \"LIMIT 5\" FROM t", Engine::Sqlite, "SELECT \"LIMIT 5\" FROM t LIMIT 200"},
      {"SELECT xLIMIT 5 FROM t", Engine::Sqlite, "SELECT xLIMIT 5 FROM t LIMIT 200"},
      {"SELECT * FROM t LIMIT ALL", Engine::Postgres, "SELECT * FROM t LIMIT 200"},
      {"SELECT * FROM t limit all offset 5", Engine::Postgres, "SELECT * FROM t LIMIT 200 offset 5"},
      {"SELECT * FROM t LIMIT alls", Engine::Postgres, "SELECT * FROM t LIMIT alls LIMIT 200"},
      {"SELECT * FROM t /* LIMIT 1 */", Engine::Sqlite, "SELECT * FROM t LIMIT 200"},
      {"SHOW TABLES", Engine::MySql, "SHOW TABLES"},
      {"PRAGMA  table_info(t);", Engine::Sqlite, "PRAGMA table_info(t)"},
      // The SQL standard's row limit of PostgreSQL and MariaDB takes no
      // LIMIT after it: its count is clamped, or a FETCH is added.
      {"SELECT 1 AS a FETCH FIRST 1 ROWS ONLY", Engine::Postgres, "SELECT 1 AS a FETCH FIRST 1 ROWS ONLY"},
      {"SELECT * FROM t fetch next 5000 row with ties", Engine::MySql, "SELECT * FROM t fetch next 200 row with ties"},
      {"SELECT * FROM t FETCH FIRST ROW ONLY", Engine::Postgres, "SELECT * FROM t FETCH FIRST ROW ONLY"},
      {"SELECT * FROM t FETCH FIRST (10) ROWS ONLY", Engine::Postgres, "SELECT * FROM t FETCH FIRST (10) ROWS ONLY"},
      {"SELECT * FROM t FETCH FIRST (100000) ROWS ONLY", Engine::Postgres, "SELECT * FROM t FETCH FIRST (200) ROWS ONLY"},
      // A count the cap cannot be read into: the LIMIT makes the database
      // refuse the statement instead of running it without a cap.
      {"SELECT * FROM t FETCH NEXT 2.5 ROWS ONLY", Engine::Postgres, "SELECT * FROM t FETCH NEXT 2.5 ROWS ONLY LIMIT 200"},
      {"SELECT * FROM t FETCH NEXT (1e9) ROWS ONLY", Engine::MySql, "SELECT * FROM t FETCH NEXT (1e9) ROWS ONLY LIMIT 200"},
      {"SELECT * FROM t OFFSET 10 ROWS FETCH NEXT 3 ROWS ONLY", Engine::Postgres,
       "SELECT * FROM t OFFSET 10 ROWS FETCH NEXT 3 ROWS ONLY"},
      {"SELECT * FROM t OFFSET 10 ROWS", Engine::MySql, "SELECT * FROM t OFFSET 10 ROWS FETCH NEXT 200 ROWS ONLY"},
      {"SELECT * FROM t OFFSET (5 + 5) ROW", Engine::Postgres,
       "SELECT * FROM t OFFSET (5 + 5) ROW FETCH NEXT 200 ROWS ONLY"},
      {"SELECT * FROM (SELECT * FROM t FETCH FIRST 5 ROWS ONLY) s", Engine::Postgres,
       "SELECT * FROM (SELECT * FROM t FETCH FIRST 5 ROWS ONLY) s LIMIT 200"},
      {"SELECT 'FETCH FIRST 5 ROWS ONLY' AS f", Engine::Postgres, "SELECT 'FETCH FIRST 5 ROWS ONLY' AS f LIMIT 200"},
      {"SELECT * FROM t OFFSET 5", Engine::Postgres, "SELECT * FROM t OFFSET 5 LIMIT 200"},
      // A write after a WITH clause changes every matching row: no cap.
      {"WITH x AS (SELECT 1) UPDATE big SET n = -n", Engine::Sqlite, "WITH x AS (SELECT 1) UPDATE big SET n = -n"},
      {"with recursive x(n) as (select 1) delete from big where n in x;", Engine::Sqlite,
       "with recursive x(n) as (select 1) delete from big where n in x"},
      {"WITH a AS (SELECT 1), \"b c\" AS NOT MATERIALIZED (SELECT 2) INSERT INTO t SELECT * FROM a", Engine::Postgres,
       "WITH a AS (SELECT 1), \"b c\" AS NOT MATERIALIZED (SELECT 2) INSERT INTO t SELECT * FROM a"},
      {"WITH x AS (SELECT 1) REPLACE INTO t SELECT * FROM x", Engine::MySql,
       "WITH x AS (SELECT 1) REPLACE INTO t SELECT * FROM x"},
      {"WITH x AS (UPDATE t SET a = 1 RETURNING a) SELECT * FROM x", Engine::Postgres,
       "WITH x AS (UPDATE t SET a = 1 RETURNING a) SELECT * FROM x LIMIT 200"},
      {"WITH \"update\" AS (SELECT 1) SELECT * FROM \"update\"", Engine::Postgres,
       "WITH \"update\" AS (SELECT 1) SELECT * FROM \"update\" LIMIT 200"},
  };
  // The cap of 200 is also written into the expected texts, so the two must change together. The
  // counts in the rows are chosen around it: 5, 7 and 10 must survive, 1000 and 5000 must not.
  for (const TextCase& test : cases) EXPECT_EQ(apply_limit(test.sql, 200, test.engine), test.expected) << test.sql;
}

// The first word decides, in any letter case and after any leading comment, except that a WITH
// clause is judged by the statement that follows it.
TEST(Guard, RecognisesReadStatements) {
  EXPECT_TRUE(is_read_statement("describe t", Engine::MySql));
  EXPECT_TRUE(is_read_statement("  WITH x AS (SELECT 1) SELECT * FROM x", Engine::Sqlite));
  EXPECT_TRUE(is_read_statement("PRAGMA index_list(t)", Engine::Sqlite));
  EXPECT_TRUE(is_read_statement("/* lead */ desc t", Engine::MySql));
  // The keyword must be the whole word; a match on its first letters alone would take this text
  // for a DESCRIBE.
  EXPECT_FALSE(is_read_statement("DESCRIBEX t", Engine::MySql));
  EXPECT_FALSE(is_read_statement("INSERT INTO t VALUES (1)", Engine::Sqlite));
  // With no first word there is nothing to recognise, so an empty text does not count as a read.
  EXPECT_FALSE(is_read_statement("", Engine::Sqlite));
  // The SELECT inside the parentheses must not decide: the first verb outside them is UPDATE,
  // which makes the whole statement a write.
  EXPECT_FALSE(is_read_statement("WITH x AS (SELECT 1) UPDATE t SET a = 1", Engine::Sqlite));
  EXPECT_FALSE(is_read_statement("with x as (select 1) delete from t", Engine::Postgres));
  EXPECT_FALSE(is_read_statement("WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", Engine::MySql));
  // The opposite case: UPDATE is only a literal inside the clause and insert_count is one longer
  // word, so the first verb at the top level is SELECT and the statement stays a read.
  EXPECT_TRUE(is_read_statement("WITH x AS (SELECT 'UPDATE') SELECT (SELECT 1) AS insert_count FROM x",
                                Engine::Sqlite));
}

}  // namespace
}  // namespace qb
