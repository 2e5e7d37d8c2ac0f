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
  // The lambda holds its own copy of the text, so the page query may outlive the caller's string.
  // The key it is handed is ignored and the statement's second member stays empty.
  return [sql](const RowKey&) { return MysqlPageStatement{sql, {}}; };
}

// Lowering the names lets a list be compared without fixing which of two names that differ only in
// case comes first: Alpha and alpha both read "alpha".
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
  // An expected list holds the names in lower case, in order of first appearance and without
  // repeats, keywords included. The query that uses n three times expects "n" once. nullopt means
  // the text does not qualify for the short way, which is different from an empty list.
  struct Case {
    std::string sql;
    std::optional<Names> names;
  };
  // Brackets and dots inside a literal or backticks do not count, so 'x(y).z' adds no name and
  // `a.b` is one. Outside them a bracket is enough for nullopt, even a subquery's or one set off
  // by a space, and so is a name qualified by a database. Comments, double quotes, a second
  // statement and a backticked `select` as the first word give nullopt as well.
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

// A catalogue that answers the objects named as the server does: every
// object whose name is one of the names, in any letter case, whatever its
// database, with "db" as the current database.
struct FakeCatalogue {
  // Tests fill this list before they call check, and the look-up reads it at the time of the call,
  // so objects may be set or changed after the catalogue is made.
  std::vector<StoredObject> objects;
  std::optional<std::string> current_database = "db";
  // Names from successive look-ups are appended here, so an empty list proves that the full
  // look-up was never made with a name.
  std::vector<std::string> asked;
  std::size_t lookups = 0;
  // The size of the biggest single request, kept so that a test can see how the names were split
  // into batches.
  std::size_t largest_lookup = 0;

  // The returned function points back at this catalogue and records into it, so the catalogue has
  // to outlive it.
  DefinitionLookup lookup() {
    return [this](const Names& names) -> Result<StoredObjects> {
      ++lookups;
      largest_lookup = std::max(largest_lookup, names.size());
      asked.insert(asked.end(), names.begin(), names.end());
      StoredObjects answer;
      answer.current_database = current_database;
      for (const StoredObject& object : objects) {
        // Only the stored name is lowered, so the checker has to ask in lower case. A request for
        // F_HIDDEN as written would find nothing, while f_hidden finds the object whatever its own
        // letters are. The schema is not compared: asking for f_reads returns both `db`.`f_reads`
        // and `other`.`f_reads`, and choosing between them is left to the checker.
        if (std::find(names.begin(), names.end(), ascii_lower(object.name)) != names.end()) {
          answer.objects.push_back(object);
        }
      }
      return answer;
    };
  }

  Status check(const std::string& sql) {
    // This view probe says yes to whatever it is asked, so a plain call-free select also goes on
    // to the full look-up. Tests that go through check therefore exercise the reading of
    // definitions and not the short way.
    return refuse_mysql_hidden_calls(sql, lookup(), [](const Names&) -> Result<bool> { return true; });
  }
};

// A body of nullopt stands for a routine the account can see but whose text it cannot read. That
// differs from a routine absent from the catalogue, and the two lead to different refusals. The
// parameters are names the body may set as its own.
StoredObject function(const std::string& schema, const std::string& name, std::optional<std::string> body,
                      Names parameters = {}) {
  return {StoredObject::Kind::Function, schema, name, std::move(body), "", std::move(parameters)};
}
StoredObject procedure(const std::string& schema, const std::string& name, std::optional<std::string> body) {
  return {StoredObject::Kind::Procedure, schema, name, std::move(body), "", {}};
}
// A view's definition is a plain string, so an empty one plays the part that nullopt plays for a
// routine: v_hidden below is refused as unreadable.
StoredObject view(const std::string& schema, const std::string& name, std::string definition) {
  return {StoredObject::Kind::View, schema, name, std::move(definition), "", {}};
}

// The view probe answers only whether a name is a view: one that is sends
// the text to the full look-up, and that look-up's refusal is the answer.
TEST(MysqlHiddenCalls, AViewOfTheCurrentDatabaseTakesTheFullLookup) {
  FakeCatalogue catalogue;
  catalogue.objects = {view("db", "v_lock", "select `db`.`t`.`n` AS `n` from `db`.`t` where get_lock('q', 0)")};
  // The probe compares with the lower-case name, so the later query on `V_Lock` reaches the view
  // only because the names are lowered before they are asked.
  auto views = [](const Names& names) -> Result<bool> {
    return std::find(names.begin(), names.end(), "v_lock") != names.end();
  };
  EXPECT_TRUE(refuse_mysql_hidden_calls("SELECT * FROM t", catalogue.lookup(), views));
  // The probe said that t is no view, so the run was allowed without asking the catalogue for a
  // single definition.
  EXPECT_TRUE(catalogue.asked.empty());
  Status refused = refuse_mysql_hidden_calls("SELECT * FROM `V_Lock`", catalogue.lookup(), views);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kDangerousCallRefusal);
  // An error from the probe ends the check with that error. Were it taken to mean "no views", the
  // select would go through unchecked.
  Status failed = refuse_mysql_hidden_calls(
      "SELECT * FROM t", catalogue.lookup(), [](const Names&) -> Result<bool> { return fail("probe failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "probe failed");
}

// A routine's body is read in the sql_mode it was made in, so the names it
// uses are followed whichever way that mode reads its backslashes and
// double quotes.
TEST(MysqlHiddenCalls, ABodyIsFollowedInEverySqlMode) {
  // In the first body the literal is 'a\' when backslashes are plain characters, and lock_quill()
  // is then a call; when they escape, the literal runs on and hides it. The second body does the
  // same with double quotes. In the last two, ANSI_QUOTES turns the quoted text into a function
  // name, where "Lock""Quill" stands for Lock"Quill and is found as lock"quill.
  const std::vector<std::string> bodies = {
      "RETURN LENGTH('a\\') + lock_quill()",
      "RETURN LENGTH(\"a\\\") + lock_quill()",
      "RETURN \"lock_quill\"()",
      "RETURN \"Lock\"\"Quill\"()",
  };
  for (const std::string& body : bodies) {
    FakeCatalogue catalogue;
    // The outer function itself takes no lock. The refusal can come only from following the name
    // in its body to one of the two functions that call GET_LOCK.
    catalogue.objects = {function("db", "outer_function", body),
                         function("db", "lock_quill", "RETURN GET_LOCK('quill', 0)"),
                         function("db", "lock\"quill", "RETURN GET_LOCK('quill', 0)")};
    Status refused = catalogue.check("SELECT outer_function()");
    EXPECT_EQ(refused ? "" : refused.error(), kDangerousCallRefusal) << body;
  }
}

// A body holds nothing but reads, or the first statement that is none is
// named; the procedures it calls are handed on to be read in turn.
TEST(MysqlHiddenCalls, ABodyIsReadStatementByStatement) {
  // not_a_read is the text of the first refused statement, without its closing semicolon, or
  // nullopt when the whole body passes. In calls, a procedure written without a database has
  // nullopt as its first part, so that the caller can resolve it.
  struct Case {
    std::string body;
    std::optional<std::string> not_a_read;
    std::vector<QualifiedName> calls = {};
    std::string sql_mode = "";
  };
  // SET passes only while its targets are locals or parameters: one @y beside a local x refuses
  // the whole statement. Locals end with their block, so SET x = 1 after an inner block that
  // declared x is refused. A local called names does not help either, as SET NAMES has a meaning
  // of its own. Inside IF, WHILE or a handler, the inner statement is the one reported, as in
  // "UPDATE t SET n = 1".
  const std::vector<Case> cases = {
      {"RETURN 1", std::nullopt},
      {"RETURN (SELECT COUNT(*) FROM t WHERE n > p)", std::nullopt},
      {"SELECT n FROM t FOR UPDATE", std::nullopt},
      {"BEGIN DECLARE x INT DEFAULT 0; DECLARE done INT; DECLARE c CURSOR FOR SELECT n FROM t; "
       "DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1; OPEN c; lbl: LOOP FETCH c INTO x; "
       "IF done THEN LEAVE lbl; ELSEIF x > 3 THEN SET x = x - 1; ELSE ITERATE lbl; END IF; END LOOP lbl; "
       "CLOSE c; RETURN x; END",
       std::nullopt},
      {"BEGIN DECLARE a, b INT; SET a := 1, b = CASE WHEN a THEN 2 ELSE 3 END; WHILE a < 9 DO SET a = a + 1; "
       "END WHILE; REPEAT SET b = b + 1; UNTIL CASE WHEN b > 5 THEN 1 END END REPEAT; "
       "CASE a WHEN 1 THEN SET b = 0; ELSE BEGIN END; END CASE; SELECT a, b INTO a, b; RETURN a + b; END",
       std::nullopt},
      {"BEGIN DECLARE r INT; FOR i IN 1 .. 3 DO SET r = i; END FOR; "
       "WITH x AS (SELECT 1 AS n) SELECT n INTO r FROM x; GET DIAGNOSTICS r = NUMBER; "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no'; RETURN r; END",
       std::nullopt},
      {"BEGIN DECLARE EXIT HANDLER FOR SQLSTATE VALUE '23000', SQLEXCEPTION BEGIN RESIGNAL; END; "
       "CALL other.p(1); CALL q; RETURN 1; END",
       std::nullopt,
       {{"other", "p"}, {std::nullopt, "q"}}},
      {"BEGIN KILL CONNECTION id; RETURN 1; END", "KILL CONNECTION id"},
      {"BEGIN PURGE BINARY LOGS BEFORE NOW(); RETURN 1; END", "PURGE BINARY LOGS BEFORE NOW()"},
      {"BEGIN SET GLOBAL event_scheduler = ON; RETURN 1; END", "SET GLOBAL event_scheduler = ON"},
      {"BEGIN SET @@global.max_connections = 77; RETURN 1; END", "SET @@global.max_connections = 77"},
      {"BEGIN SET @seen = 1; RETURN 1; END", "SET @seen = 1"},
      {"BEGIN DECLARE x INT; SET x = 1, @y = 2; RETURN 1; END", "SET x = 1, @y = 2"},
      {"BEGIN DECLARE x INT; SET x = 1, GLOBAL general_log = 0; RETURN 1; END",
       "SET x = 1, GLOBAL general_log = 0"},
      {"BEGIN SET max_statement_time = 1; RETURN 1; END", "SET max_statement_time = 1"},
      {"BEGIN BEGIN DECLARE x INT; END; SET x = 1; RETURN 1; END", "SET x = 1"},
      {"BEGIN DECLARE names INT; SET names = 1; RETURN 1; END", "SET names = 1"},
      {"BEGIN DECLARE x INT; SELECT 1 INTO @x; RETURN 1; END", "SELECT 1 INTO @x"},
      {"BEGIN DECLARE x INT; SELECT n INTO x FROM t INTO OUTFILE '/tmp/f'; RETURN 1; END",
       "SELECT n INTO x FROM t INTO OUTFILE '/tmp/f'"},
      {"BEGIN DECLARE CONTINUE HANDLER FOR SQLEXCEPTION INSERT INTO log VALUES (1); RETURN 1; END",
       "INSERT INTO log VALUES (1)"},
      {"BEGIN DECLARE EXIT HANDLER FOR 1062 BEGIN DO RELEASE_ALL_LOCKS(); END; RETURN 1; END",
       "DO RELEASE_ALL_LOCKS()"},
      {"BEGIN IF 1 THEN UPDATE t SET n = 1; END IF; RETURN 1; END", "UPDATE t SET n = 1"},
      {"BEGIN WHILE 1 DO DELETE FROM t; END WHILE; RETURN 1; END", "DELETE FROM t"},
      {"BEGIN PREPARE s FROM 'KILL 5'; EXECUTE s; RETURN 1; END", "PREPARE s FROM 'KILL 5'"},
      {"BEGIN WITH x AS (SELECT 1) UPDATE t SET n = 1; RETURN 1; END", "WITH x AS (SELECT 1) UPDATE t SET n = 1"},
      {"CREATE TABLE t2 (n INT)", "CREATE TABLE t2 (n INT)"},
      {"BEGIN SHOW TABLES; END", "SHOW TABLES"},
      // A literal ends where the routine's own sql_mode ends it.
      {"BEGIN DECLARE s TEXT; SET s = 'a\\'; KILL 5; -- '; RETURN 1; END", std::nullopt},
      {"BEGIN DECLARE s TEXT; SET s = 'a\\'; KILL 5; -- '; RETURN 1; END", "KILL 5", {}, "NO_BACKSLASH_ESCAPES"},
      {"BEGIN DECLARE s TEXT; SET s = \"a\"; SET \"s\" = 1; RETURN 1; END", std::nullopt, {}, "ANSI_QUOTES"},
  };
  for (const Case& item : cases) {
    // The names id and p count as the routine's parameters in each row. The mode decides where
    // literals end: in SET s = 'a\'; KILL 5; -- ' the default mode sees one long literal, while
    // NO_BACKSLASH_ESCAPES ends it after the backslash and leaves KILL 5 as a statement.
    BodyReading reading = read_mysql_routine_body(item.body, item.sql_mode, {"id", "p"});
    EXPECT_EQ(reading.not_a_read, item.not_a_read) << item.body;
    EXPECT_EQ(reading.calls, item.calls) << item.body;
  }
  // The body sets p while the parameter is given as P, so parameter names match in any letter
  // case.
  EXPECT_FALSE(read_mysql_routine_body("SET p = 1", "", {"P"}).not_a_read) << "parameters are local";
  // Nesting past the reader's bound is not read on, whatever it holds.
  std::string nested;
  // A hundred nested blocks, each properly closed, are still read to the end, so the reader's
  // bound has to lie above that depth.
  for (int level = 0; level < 100; ++level) nested += "BEGIN ";
  nested += "RETURN 1;";
  for (int level = 0; level < 100; ++level) nested += " END;";
  EXPECT_FALSE(read_mysql_routine_body(nested, "", {}).not_a_read);
  std::string deeper;
  // These blocks are never closed and hold no statement at all, yet the body is refused: a reader
  // that gives up has to report something that is not a read, not nullopt. Descending without a
  // bound could also exhaust the stack at this depth.
  for (int level = 0; level < 100000; ++level) deeper += "BEGIN ";
  EXPECT_TRUE(read_mysql_routine_body(deeper, "", {}).not_a_read);
  // The same body passed above when P was a parameter. Without one, p could be a server variable,
  // so setting it is not a read.
  EXPECT_TRUE(read_mysql_routine_body("SET p = 1", "", {}).not_a_read);
}

// Every object on the way is checked: readable, calling nothing refused,
// made of reads, and the routines it calls visible to this account. Names
// resolve as the server resolves them: unqualified ones in the query to the
// current database, in a body to the routine's own.
TEST(MysqlHiddenCalls, EveryObjectOnTheWayIsReadAndHoldsOnlyReads) {
  const std::string edit = " Turn on Edit-Mode to run it.";
  const std::string cannot = " cannot be read by this account, so it cannot be checked for statements that change "
                             "the server." + edit;
  const std::string unseen = " cannot be seen by this account, so it cannot be checked for statements that change "
                             "the server." + edit;
  // This tail begins by closing the double quote that each expected message opens before the
  // statement. The message for f_kill is therefore the function's name, then runs "KILL QUERY id,
  // then this text.
  const std::string beyond = "\", which is not a read: it may change the server beyond this read-only run." + edit;
  FakeCatalogue catalogue;
  // The objects form chains of different lengths: v_kill calls f_outer, which calls f_kill, and
  // f_calls calls the procedure p_set. f_gone and p_missing are called but deliberately not
  // listed, which makes them unseen, whereas f_hidden, p_hidden and v_hidden are listed without a
  // readable text.
  catalogue.objects = {
      function("db", "f_hidden", std::nullopt),
      function("db", "f_reads", "RETURN 1 + f_helper()"),
      function("db", "f_helper", "BEGIN DECLARE x INT; SELECT COUNT(*) INTO x FROM t; RETURN x; END"),
      function("db", "f_kill", "BEGIN KILL QUERY id; RETURN 1; END", {"id"}),
      function("db", "f_outer", "RETURN f_kill(1)"),
      function("db", "f_calls", "BEGIN CALL p_set(); RETURN 1; END"),
      function("db", "f_calls_missing", "BEGIN CALL p_missing(); RETURN 1; END"),
      function("db", "f_calls_hidden", "BEGIN CALL p_hidden(); RETURN 1; END"),
      function("db", "f_calls_reader", "BEGIN CALL other.p_reads(); RETURN 1; END"),
      procedure("db", "p_set", "SET GLOBAL max_connections = 77"),
      procedure("db", "p_hidden", std::nullopt),
      procedure("other", "p_reads", "SELECT 1"),
      // A writing function of the same name in another database is reached
      // only where a text names that database.
      function("other", "f_reads", "BEGIN PURGE BINARY LOGS TO 'x'; RETURN 1; END"),
      view("db", "v_hidden", ""),
      view("db", "v_plain", "select `db`.`f_reads`() AS `n`"),
      view("db", "v_unseen", "select `db`.`f_gone`(1) AS `n`"),
      view("db", "v_kill", "select `db`.`f_outer`() AS `n`"),
  };
  struct Case {
    std::string sql;
    std::string refusal;  // empty: the run may go on
  };
  // A refusal names the object that holds the statement, not the one the query used: selecting
  // from v_kill blames `db`.`f_kill`, two calls further on. An unseen routine is named as its
  // caller wrote it, so `p_missing` has no database while the view's `db`.`f_gone` has one.
  // f_reads passes in db although its namesake in other is refused, which shows that the schema is
  // matched after the look-up.
  const std::vector<Case> cases = {
      {"SELECT f_reads(), COUNT(*) FROM t", ""},
      {"SELECT * FROM v_plain", ""},
      {"SELECT other.f_reads()", "The stored function `other`.`f_reads` runs \"PURGE BINARY LOGS TO 'x'" + beyond},
      {"SELECT f_calls_reader()", ""},
      {"SELECT f_hidden()", "The body of the stored function `db`.`f_hidden`" + cannot},
      // The query is read as the session reads it (shown alike before).
      {"SELECT 'it\\'s f_hidden()' AS s", ""},
      {"SELECT \"f_hidden\"()", "The body of the stored function `db`.`f_hidden`" + cannot},
      {"SELECT `DB`.`F_HIDDEN`()", "The body of the stored function `db`.`f_hidden`" + cannot},
      {"SELECT * FROM v_hidden", "The definition of the view `db`.`v_hidden`" + cannot},
      {"SELECT f_outer()", "The stored function `db`.`f_kill` runs \"KILL QUERY id" + beyond},
      {"SELECT * FROM v_kill", "The stored function `db`.`f_kill` runs \"KILL QUERY id" + beyond},
      {"SELECT f_calls()", "The stored procedure `db`.`p_set` runs \"SET GLOBAL max_connections = 77" + beyond},
      {"SELECT f_calls_missing()",
       "The stored procedure `p_missing` that the stored function `db`.`f_calls_missing` calls" + unseen},
      {"SELECT f_calls_hidden()", "The body of the stored procedure `db`.`p_hidden`" + cannot},
      {"SELECT * FROM v_unseen", "The stored function `db`.`f_gone` that the view `db`.`v_unseen` calls" + unseen},
  };
  for (const Case& item : cases) {
    Status status = catalogue.check(item.sql);
    EXPECT_EQ(status ? "" : status.error(), item.refusal) << item.sql;
  }
  // Showing an object's text runs none of it.
  EXPECT_TRUE(catalogue.check("SHOW CREATE FUNCTION f_hidden"));
  // Selecting from this view is refused above because of f_kill, so accepting it here shows that
  // the text of an object being shown is not followed.
  EXPECT_TRUE(catalogue.check("SHOW CREATE VIEW `db`.`v_kill`"));
  // A WHERE clause with a call is more than a plain request to show a definition, so the text is
  // checked like other queries and f_hidden is refused.
  EXPECT_FALSE(catalogue.check("SHOW CREATE FUNCTION f_hidden WHERE f_hidden()"));
  // Without a current database an unqualified name reaches nothing.
  catalogue.current_database.reset();
  // This very text is refused above while db is the current database. The objects are unchanged,
  // so the difference comes from name resolution alone.
  EXPECT_TRUE(catalogue.check("SELECT f_hidden()"));
}

// A check that reaches one of its bounds refuses the run: what lies past
// the bound was not checked. Names are looked up a thousand at a time.
TEST(MysqlHiddenCalls, ACheckThatReachesABoundRefuses) {
  // The aliases a0000 and a1 to a1000 make 1001 different names before f_lock3 is added at the
  // end. One batch cannot hold them, and a check that looked only at the first thousand in text
  // order would never meet the function that takes the lock.
  std::string many = "SELECT 1 AS a0000";
  for (int index = 1; index <= 1000; ++index) many += ", 1 AS a" + std::to_string(index);
  FakeCatalogue locks;
  locks.objects = {function("db", "f_lock3", "RETURN GET_LOCK('q', 0)")};
  Status refused = locks.check(many + ", f_lock3() AS z");
  EXPECT_EQ(refused ? "" : refused.error(), kDangerousCallRefusal);
  // Equality says two things: no look-up exceeded the limit, and at least one was filled to it, so
  // the names really were split.
  EXPECT_EQ(locks.largest_lookup, kNamesPerLookup);

  // More names than the bound, through a body.
  std::string arguments = "@n0";
  // With @n0 the body holds kMaxNamesFollowed + 1 different names, one more than the bound. The
  // query itself has only a few, so the bound must also count names gathered from bodies.
  for (std::size_t index = 1; index <= kMaxNamesFollowed; ++index) arguments += ", @n" + std::to_string(index);
  FakeCatalogue wide;
  wide.objects = {function("db", "f_wide", "RETURN COALESCE(" + arguments + ")")};
  refused = wide.check("SELECT f_wide()");
  EXPECT_EQ(refused ? "" : refused.error(), kTooManyNamesRefusal);

  // A chain of more routines than the bound.
  FakeCatalogue chain;
  // The loop makes kMaxObjectsFollowed + 1 functions, f0 calling f1 and so on. The last calls a
  // function that is not in the catalogue, but the expected refusal is the one for the bound, so
  // the check has to stop on the count.
  for (std::size_t index = 0; index <= kMaxObjectsFollowed; ++index) {
    chain.objects.push_back(function("db", "f" + std::to_string(index), "RETURN f" + std::to_string(index + 1) + "()"));
  }
  refused = chain.check("SELECT f0()");
  EXPECT_EQ(refused ? "" : refused.error(), kTooManyObjectsRefusal);

  // Bodies longer together than the bound.
  FakeCatalogue long_bodies;
  // Each body is half the bound plus the eight characters of its RETURN, so neither is too long
  // alone, but the two together pass the bound by at least fifteen characters. Only a total kept
  // across bodies can refuse this.
  const std::string padding(kMaxDefinitionBytes / 2, ' ');
  long_bodies.objects = {function("db", "f_a", "RETURN 1" + padding), function("db", "f_b", "RETURN 2" + padding)};
  refused = long_bodies.check("SELECT f_a() + f_b()");
  EXPECT_EQ(refused ? "" : refused.error(), kDefinitionsTooLongRefusal);
}

// Whether a session's sql_mode or character set could read the text
// otherwise than the guard, and whether the given session does.
TEST(MysqlSessionReading, ATextReadOtherwiseIsRefused) {
  const std::string mode_refusal = kMysqlSessionModeRefusal;
  const std::string charset_refusal = kMysqlSessionCharsetRefusal;
  const std::string default_mode = "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER";
  struct Case {
    std::string sql;
    // Depends on the text alone: it says whether some session could read it otherwise. The verdict
    // then judges the mode and character set of the row, so a text can depend on the session and
    // still be accepted.
    bool depends;
    // Modes are matched as whole items of the comma-separated list and in any letter case:
    // no_backslash_escapes counts, while NO_ANSI_QUOTES_AT_ALL is not taken for ANSI_QUOTES.
    std::string sql_mode;
    // The character 中 is the UTF-8 bytes E4 B8 AD. Read as gbk they pair up as E4B8 and AD5C,
    // which swallows the backslash after it, so the next quote ends the literal and GET_LOCK comes
    // out of hiding. In big5 the third byte swallows a closing backtick in the same way. ujis does
    // not accept such a second byte, and utf8mb3 reads the three bytes as one character.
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

// Two sessions share the work: admin_ creates and drops the test's database, and session_ is
// connected to it and runs the statements. A test may therefore leave session_ in an odd state
// without hindering the cleanup, which goes through the other connection.
class MysqlDialect : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::mysql_test_server();
    // This has to come before the configuration is dereferenced on the following lines, which
    // needs a server to be there.
    QB_REQUIRE_SERVER(server_);
    auto admin = mysql_connect(*server_.config);
    // A failed ASSERT leaves SetUp at once and the test body is then skipped, but TearDown still
    // runs, with whatever members were filled by then.
    ASSERT_TRUE(admin.ok()) << admin.error();
    admin_ = std::move(admin.value());
    database_ = test::unique_database_name();
    ASSERT_TRUE(mysql_execute(*admin_, "CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4").ok());
    // The copy differs from the admin's settings only in its database, so unqualified names in the
    // tests land in the test's own one and not in a shared one.
    ConnectionConfig config = *server_.config;
    config.database = database_;
    auto session = mysql_connect(config);
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = std::move(session.value());
  }

  void TearDown() override {
    // The working session goes first. A transaction it left open could hold locks on the tables,
    // and dropping the database from the other connection would then wait for them.
    session_.reset();
    // admin_ is null when SetUp stopped before connecting, and IF EXISTS covers a stop before the
    // database was created. The result is dropped on purpose, as cleanup should not decide the
    // test's outcome.
    if (admin_) (void)mysql_execute(*admin_, "DROP DATABASE IF EXISTS " + database_);
  }

  // The ASSERT leaves only this helper. The calling test is marked as failed but carries on with
  // its next line, so later failures may be consequences of the first one reported.
  void run(const std::string& sql) {
    auto result = mysql_execute(*session_, sql);
    ASSERT_TRUE(result.ok()) << sql << ": " << result.error();
  }

  // A failed query is recorded and answered with an empty RowSet so that a value can be returned.
  // Callers should expect no rows in that case and check the count before they rely on a row.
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
  // A connection without a database is valid: it opens, and the current name reads as an empty
  // string. Only the table list needs a database, and it passes on the server's own message.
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
  // MySQL client libraries on Unix take the name localhost to mean the local socket and ignore the
  // port. The connection would then reach another server or none, so finding this test's database
  // shows that the port was used.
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
  // The text names the account and the host as the server saw them, so it must come from the
  // server. A general failure to connect would not contain it.
  EXPECT_NE(session.error().find("Access denied for user 'quill'@'127.0.0.1'"), std::string::npos)
      << session.error();
}

TEST_F(MysqlDialect, CellsKeepTheServersTextForms) {
  // One column per family of types, so that a change in how a type is turned into a cell shows up
  // under its own column name.
  run("CREATE TABLE cells (i INT, big BIGINT, neg INT, d DECIMAL(6,2), f FLOAT, g DOUBLE, day DATE, "
      "stamp DATETIME, t TIME, y YEAR, c CHAR(3), v VARCHAR(20), txt TEXT, b BLOB, e ENUM('red','blue'), "
      "j JSON, bits BIT(4), n INT)");
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992. X'41FF42' contains FF, a
  // byte that never occurs in UTF-8. The backslash and n reach the server as an escape, so txt
  // holds a real line break.
  run("INSERT INTO cells VALUES (42, 9007199254740993, -7, 3.5, 1.5, 2.25, '2024-01-31', "
      "'2024-01-31 12:30:00', '26:03:04', 2024, 'ab', 'h\xC3\xA9llo', 'line\\nnext', X'41FF42', 'blue', "
      "'{\"k\": 1}', b'0101', NULL)");
  RowSet result = rows("SELECT * FROM cells");
  ASSERT_EQ(result.rows.size(), 1u);
  const Json& row = result.rows[0];
  // Numbers are expected as the server's text, never as JSON numbers: 3.5 in DECIMAL(6,2) reads
  // "3.50", and a TIME may pass 24 hours. Binary columns become an object with lower-case hex, so
  // the bits 0101 read {"hex": "05"}, and only NULL becomes a JSON null.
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
  // A JSON object holds a key once, so two columns called a would lose one value. The second is
  // renamed to "a (2)" in both the column list and the row, which keeps the two in step.
  RowSet duplicate = rows("SELECT 1 AS a, 2 AS a, 3 AS b");
  EXPECT_EQ(duplicate.columns, (std::vector<std::string>{"a", "a (2)", "b"}));
  ASSERT_EQ(duplicate.rows.size(), 1u);
  EXPECT_EQ(duplicate.rows[0], (Json{{"a", "1"}, {"a (2)", "2"}, {"b", "3"}}));

  // A statement without a result set gives no columns, while the select below matches nothing and
  // still gives its column. The column list is thus what tells the two apart.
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
  // Seven of the ten rows were not kept. If they were still waiting on the connection, this query
  // could not run on it, so a right count shows that they were cleared away.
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
  // The rows with ids 1 and 2 go from 0 to 1. MySQL by default counts rows that changed, so a
  // repeat of the same update would not serve as a check here.
  EXPECT_EQ(*updated, 2u);
  auto selected = mysql_execute(*session_, "SELECT * FROM t");
  ASSERT_TRUE(selected.ok());
  // A select run through mysql_execute succeeds and reports no affected rows, although the table
  // holds three.
  EXPECT_EQ(*selected, 0u);

  auto broken = mysql_query_rows(*session_, "SELECT * FROM missing_table");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("missing_table' doesn't exist"), std::string::npos) << broken.error();
  // An SQL error belongs to the statement only; the session has to stay usable afterwards.
  EXPECT_TRUE(mysql_test(*session_).ok());
}

TEST_F(MysqlDialect, ReadOnlyRunsChangeNothing) {
  run("CREATE TABLE kept (id INT PRIMARY KEY, note VARCHAR(10)) ENGINE=InnoDB");
  run("CREATE TABLE kept_myisam (id INT) ENGINE=MyISAM");
  run("INSERT INTO kept VALUES (1, 'a'), (2, 'b')");
  run("INSERT INTO kept_myisam VALUES (1)");
  QueryOptions read_only;
  read_only.read_only = true;
  // Rolling back would not be enough for these. A MyISAM insert is not transactional, and
  // statements such as DROP, TRUNCATE and ALTER commit implicitly, so each one has to be refused
  // before it takes effect.
  const std::vector<std::string> writes = {
      "INSERT INTO kept VALUES (3, 'c')", "UPDATE kept SET note = 'x'",     "DELETE FROM kept",
      "INSERT INTO kept_myisam VALUES (2)", "DROP TABLE kept",              "TRUNCATE TABLE kept",
      "ALTER TABLE kept ADD COLUMN extra INT", "CREATE TABLE sneaky (a INT)", "RENAME TABLE kept TO moved",
      "CREATE VIEW sneaky_view AS SELECT 1", "CREATE DATABASE qbt_sneaky_write"};
  for (const auto& sql : writes) {
    auto result = mysql_query_rows(*session_, sql, read_only);
    ASSERT_FALSE(result.ok()) << sql;
    // The caller sees one fixed refusal for all these statements, not the server's differing
    // messages.
    EXPECT_EQ(result.error(), kReadOnlyRefusal) << sql;
  }
  RowSet kept = rows("SELECT id, note FROM kept ORDER BY id");
  EXPECT_EQ(kept.rows, (std::vector<Json>{{{"id", "1"}, {"note", "a"}}, {{"id", "2"}, {"note", "b"}}}));
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM kept_myisam").rows[0].at("c"), "1");
  auto tables = mysql_tables_list(*session_);
  ASSERT_TRUE(tables.ok());
  // Only kept and kept_myisam are left, which rules out a new table or view, a dropped table and a
  // changed total. The row checks above cover the contents.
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
  // The two ways into an open transaction: one says so outright, the other turns autocommit off,
  // after which the INSERT below starts the transaction silently.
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
    // The first-column read has no error text to give, so its refusal in the same state shows as
    // an empty answer.
    EXPECT_FALSE(mysql_query_first_column(*session_, "SELECT id FROM kept", 10, sink).has_value());
    // An ordinary read, without the read-only option, still works inside the user's transaction.
    // loose is MyISAM, so a count of 0 means the insert never ran, not that it was undone.
    EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM loose").rows[0].at("c"), "0");
    // The user's transaction is still open: rolling it back drops the insert.
    run("ROLLBACK");
    // This must follow the ROLLBACK: turning autocommit back on commits a transaction that is
    // still open, which would keep the inserted row. After START TRANSACTION alone, autocommit is
    // already on and the line changes nothing.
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
  // Tables and views come in one list, ordered by name without regard to case, so the positions 2
  // and 3 used below are beta and beta_view.
  EXPECT_EQ(unicode_lower_names(*tables), (std::vector<std::string>{"alpha", "alpha", "beta", "beta_view"}));

  const TableEntry& beta = (*tables)[2];
  EXPECT_EQ(beta.engine, "InnoDB");
  // InnoDB keeps only an estimate of its row count, so the number is marked and not compared.
  // MyISAM counts exactly, which is why Alpha below is checked against 2.
  EXPECT_TRUE(beta.rows_approx);
  // Three rows took the ids 1 to 3, so the counter holds the next one, 4.
  EXPECT_EQ(beta.auto_increment, 4u);
  EXPECT_GT(beta.data_length, 0);

  auto alpha_upper = mysql_table_info(*session_, "Alpha");
  ASSERT_TRUE(alpha_upper.ok());
  ASSERT_TRUE(alpha_upper->has_value());
  // The engine tells Alpha from its InnoDB twin alpha: a look-up that ignored case could answer
  // with the wrong one of the two.
  EXPECT_EQ((*alpha_upper)->engine, "MyISAM");
  EXPECT_FALSE((*alpha_upper)->rows_approx);
  EXPECT_EQ((*alpha_upper)->rows, 2);
  EXPECT_EQ((*alpha_upper)->comment, "the first");
  EXPECT_EQ((*alpha_upper)->auto_increment, std::nullopt);

  const TableEntry& view = (*tables)[3];
  // A view has no storage, so its sizes and rows are 0 and not null, its engine is empty, and the
  // comment "VIEW" is what marks it in the list.
  EXPECT_EQ(to_json(view), (Json{{"name", "beta_view"}, {"engine", ""}, {"rows", 0}, {"rows_approx", false},
                                 {"data_length", 0}, {"index_length", 0}, {"data_free", 0}, {"collation", ""},
                                 {"comment", "VIEW"}, {"auto_increment", nullptr}}));
  auto view_sql = mysql_table_create_sql(*session_, "beta_view");
  ASSERT_TRUE(view_sql.ok()) << view_sql.error();
  EXPECT_EQ(view_sql->rfind("CREATE ", 0), 0u) << *view_sql;
  EXPECT_NE(view_sql->find("VIEW `beta_view` AS select"), std::string::npos) << *view_sql;

  auto missing = mysql_table_info(*session_, "ALPHA");
  ASSERT_TRUE(missing.ok());
  // A name that matches no table exactly is an answer and not an error: the result is ok and holds
  // nothing. ALPHA differs from both spellings only in case, and that is enough.
  EXPECT_FALSE(missing->has_value());

  // The counter of an unsigned BIGINT key goes past the signed range.
  run("CREATE TABLE huge (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY) AUTO_INCREMENT=18446744073709551000");
  // 18446744073709551000 is above the signed maximum of 9223372036854775807. Held in a signed
  // integer it would turn negative, and as a double it would lose digits, so the JSON text is
  // compared digit by digit.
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
  // The privileges depend on the account that runs the tests, so the expected value is taken from
  // the answer itself, and the next check looks only for "select" in it.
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
  // The counter column is not the primary key here, which MySQL allows because serial_key covers
  // it; a plain key shows as MUL.
  EXPECT_EQ((*columns)[5].key, "MUL");

  auto indexes = mysql_table_indexes(*session_, "people");
  ASSERT_TRUE(indexes.ok()) << indexes.error();
  std::vector<std::string> names;
  for (const auto& index : *indexes) names.push_back(index.name);
  // PRIMARY comes first and the others follow by name, not in the order the table declares them.
  // The positions used below rest on this.
  EXPECT_EQ(names, (std::vector<std::string>{"PRIMARY", "bio_prefix", "email_key", "pair", "serial_key"}));
  EXPECT_EQ(to_json((*indexes)[0]),
            (Json{{"name", "PRIMARY"}, {"unique", true}, {"type", "BTREE"},
                  {"columns", Json::array({Json{{"seq", 1}, {"column", "b"}, {"sub_part", nullptr}},
                                           Json{{"seq", 2}, {"column", "a"}, {"sub_part", nullptr}}})}}));
  // bio_prefix covers the first 10 characters of bio. Whole columns, such as those of PRIMARY
  // above, have null here and not their length.
  EXPECT_EQ((*indexes)[1].columns[0].sub_part, 10);
  EXPECT_FALSE((*indexes)[1].unique);
  EXPECT_TRUE((*indexes)[2].unique);
  ASSERT_EQ((*indexes)[3].columns.size(), 2u);
  EXPECT_EQ((*indexes)[3].columns[1].column, "email");

  auto key = mysql_table_primary_key(*session_, "people");
  ASSERT_TRUE(key.ok());
  // The key's columns keep the order of PRIMARY KEY (b, a); sorting them by name would describe a
  // different key.
  EXPECT_EQ(*key, (std::vector<std::string>{"b", "a"}));

  run("CREATE TABLE loose (x INT)");
  auto no_key = mysql_table_primary_key(*session_, "loose");
  ASSERT_TRUE(no_key.ok());
  // A table without a primary key is an ordinary case: the call succeeds with an empty list.
  EXPECT_TRUE(no_key->empty());
  auto create = mysql_table_create_sql(*session_, "loose");
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(create->rfind("CREATE TABLE `loose` (", 0), 0u) << *create;

  // Columns of a table that does not exist are an error with the server's text, unlike
  // mysql_table_info, which succeeds with an empty answer for an unknown name.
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
    // The two lists differ when no primary key exists: for coded the first stays empty although
    // the order uses the unique index on code and wide.
    std::vector<std::string> primary_key, order;
    // False when the order is made of the plain columns, as two rows with equal values in them
    // cannot be told apart, so a row could not be addressed by this key.
    bool tells_rows_apart;
  };
  // In coded the index a_loose comes first both by name and by declaration, but its id may be
  // NULL, and a unique index accepts several NULLs; b_code is taken instead. In seen the columns
  // follow the view, y before x, and not the table beneath it.
  const std::vector<Case> cases = {
      {"keyed", {"b", "a"}, {"b", "a"}, true},
      {"coded", {}, {"code", "wide"}, true},
      {"bare", {}, {"x", "y"}, false},
      {"seen", {}, {"y", "x"}, false},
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
    EXPECT_EQ(key->tells_rows_apart, item.tells_rows_apart);
  }
  EXPECT_FALSE(mysql_table_row_key(*session_, "nowhere").ok());
}

TEST_F(MysqlDialect, NamesWithBackticksAndDotsAreOneIdentifier) {
  // The doubled backticks are SQL spelling: the table is called we`ird and its column col`umn. The
  // calls below take the names in that bare form, and the answers give them back so.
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
  // Under LIKE the underscore stands for any character, so a_b would match axb as well. The three
  // tables hold 1, 3 and 2 rows, so each wrong match would give a wrong number.
  EXPECT_EQ(*exact, 1);
  EXPECT_EQ(*mysql_table_row_estimate(*session_, "axb"), 3);
  // As a pattern a% would match all three tables; as a name it matches none, and an unknown table
  // gives 0 and not an error. The names with a quote and a backslash below also have to reach the
  // server unchanged.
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
    // These functions are called later, inside the scope, so that what they send is the scope's
    // first statement. They use the fixture's session through their captures.
    std::function<bool()> first;  // answers whether it succeeded
    bool succeeds;
  };
  // Each kind of opening statement is tried, and two of them with a table that does not exist: a
  // failed first statement must not leave the transaction unopened or read-write.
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
      // The state may be unknown, and the default is then chosen to fail the check: false here,
      // where a transaction is expected, and true after the scope, where none should be left.
      EXPECT_TRUE(mysql_session_state(*session_).in_transaction.value_or(false));
      // The insert goes to a MyISAM table and carries no read-only option of its own. Only the
      // scope can stop it, and a rollback could not hide it from the final count.
      auto write = mysql_query_rows(*session_, "INSERT INTO loose VALUES (1)");
      EXPECT_EQ(write.ok() ? "written" : write.error(), kReadOnlyRefusal);
      return {};
    });
    EXPECT_TRUE(scope.ok()) << scope.error();
    EXPECT_FALSE(mysql_session_state(*session_).in_transaction.value_or(true));
    // tx_read_only is the default for the session's coming transactions. A value of 1 here would
    // mean that the scope had left the session unable to write.
    EXPECT_EQ(rows("SELECT @@SESSION.tx_read_only AS ro").rows.at(0).at("ro"), "0");
  }
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM loose").rows.at(0).at("c"), "0");
  // A scope that sends nothing leaves the session as it was.
  EXPECT_TRUE(mysql_within_read_only(*session_, [] { return Status{}; }).ok());
  // A real write after the empty scope shows that nothing of it lingers; the count of 1 is this
  // row alone.
  run("INSERT INTO loose VALUES (2)");
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM loose").rows.at(0).at("c"), "1");
}

// What a table page answers, in a form two answers compare by: the rows as
// JSON, or the error.
struct PageAnswer {
  // Empty when no estimate was obtained, which is kept apart from an estimate of 0.
  std::optional<std::int64_t> estimate;
  RowKey key;
  std::string rows;
  // The comparison covers every member, including the whole key, so a page with the right rows but
  // a different order or primary key is still unequal.
  bool operator==(const PageAnswer&) const = default;
};

// GoogleTest finds this function by its argument's type and uses it in failure messages; without
// it a mismatch would show raw bytes.
void PrintTo(const PageAnswer& answer, std::ostream* out) {
  std::vector<std::string> order;
  for (const RowKey::Column& column : answer.key.columns) order.push_back(column.name);
  *out << "estimate " << (answer.estimate ? std::to_string(*answer.estimate) : "none") << ", key "
       << Json(answer.key.primary_key).dump() << ", order " << Json(order).dump() << ", rows " << answer.rows;
}

std::string rows_or_error(const Result<RowSet>& rows) {
  // The prefix keeps an error from being taken for rows, and the error text itself takes part in
  // the comparison, so both ways of reading must fail with the same words.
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
    // The scope gives back only a status, so the answer is carried out of the callback through
    // this variable. It stays empty if the scope never calls back.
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
    // The variable is read with an ordinary query after the scope, so it shows the state the next
    // caller would find.
    EXPECT_EQ(rows("SELECT @@SESSION.tx_read_only AS ro").rows.at(0).at("ro"), "0");
    return answer.value_or(PageAnswer{});
  }

  PageAnswer separate_reads(const std::string& table, const std::string& sql) {
    PageAnswer answer;
    // A failed estimate or key is not reported here but leaves its member as it was made. The
    // combined read has to leave the same defaults to be equal, while a failed row query keeps its
    // error text.
    if (auto estimate = mysql_table_row_estimate(*session_, table)) answer.estimate = *estimate;
    if (auto key = mysql_table_row_key(*session_, table)) answer.key = *key;
    answer.rows = rows_or_error(mysql_query_rows(*session_, sql));
    return answer;
  }

  PageAnswer page(const std::string& table, const std::string& sql) {
    // The statement given ignores the key, so the text that comes back must be exactly the one
    // passed in. That makes the rows comparable with those of the separate query.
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
  // MyISAM tables give exact row counts, so estimates read at two different moments can be
  // compared for equality.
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
  // A view is listed with the comment "VIEW", so this ordinary table imitates one. Recognising
  // views by the comment alone would treat it wrongly.
  run("CREATE TABLE commented (id INT PRIMARY KEY) COMMENT 'VIEW'");
  run("INSERT INTO commented VALUES (3), (4)");
  struct Case {
    std::string table;
    // Such rows run only inside a read-only scope. Outside one, v_lock would call lock_page, and
    // the session would keep the named lock and spoil the last check.
    bool read_only_only = false;  // the page would take the lock outside a read-only scope
    std::string sorted_by;        // a column to sort a second page by
  };
  const std::vector<Case> cases = {
      {"people", false, "name"}, {"Mixed", false, ""},       {"mixed", false, ""},
      {"a_b", false, ""},        {"we`ird", false, "col`umn"}, {"back\\slash", false, ""},
      {"people_view", false, "b"}, {"nowhere", false, ""},    {"v_lock", true, "n"},
      {"commented", false, ""}};
  // The test does its own quoting, doubling backticks, so that we`ird becomes `we``ird` without
  // relying on the code it checks.
  auto quoted = [](const std::string& name) {
    std::string text = "`";
    for (char c : name) text += c == '`' ? std::string("``") : std::string(1, c);
    return text + "`";
  };
  // NO_BACKSLASH_ESCAPES makes a doubled backslash two characters, so a host text escaped for the
  // default mode would look for another table than back\slash. MariaDB's ORACLE mode turns
  // double-quoted text into identifiers. Names have to reach the server intact in all three.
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
          // The separate reads go first and set the standard. Both answers are taken in the same
          // mode and both inside or both outside a scope, so a difference can come only from
          // reading together.
          PageAnswer expected = answer(scoped, [&] { return separate_reads(item.table, sql); });
          EXPECT_EQ(answer(scoped, [&] { return page(item.table, sql); }), expected);
          if (item.read_only_only) {
            // Equality alone would also hold if both ways ran the view or failed for another
            // reason, so the refusal itself is pinned down.
            EXPECT_EQ(expected.rows, "error: " + std::string(kDangerousCallRefusal));
          }
        }
      }
    }
  }
  run("SET SESSION sql_mode = DEFAULT");
  // IS_USED_LOCK gives the id of the connection holding the lock, or NULL when nobody does. NULL
  // shows that none of the pages above really ran lock_page on a session that kept the lock.
  EXPECT_EQ(rows("SELECT IS_USED_LOCK('qb_table_page_test') AS holder").rows.at(0).at("holder"), nullptr);
}

// A page can end the read-only transaction with its rows; whatever the
// scope sends after it still runs read-only, and the scope ends as usual.
TEST_F(MysqlTablePageTest, TheScopeStaysReadOnlyAfterAPageThatEndedItsTransaction) {
  run("CREATE TABLE kept (id INT PRIMARY KEY)");
  run("INSERT INTO kept VALUES (1), (2), (3)");
  Status scoped = mysql_within_read_only(*session_, [&]() -> Status {
    // OFFSET 1 skips one of the three rows and LIMIT takes the other two, so the page is full. Its
    // rows are the last thing the page needs from the transaction.
    MysqlTablePage read = mysql_table_page(*session_, "kept", fixed_page("SELECT * FROM `kept` LIMIT 2 OFFSET 1"));
    EXPECT_TRUE(read.rows.ok());
    if (read.rows.ok()) {
      EXPECT_EQ(read.rows->rows.size(), 2u);
    }
    // mysql_execute is given no read-only option here, so the refusal must come from the scope,
    // which has to be in force again after the page.
    auto write = mysql_execute(*session_, "INSERT INTO kept VALUES (4)");
    EXPECT_FALSE(write.ok()) << "a write after the page is refused";
    // The refused write does not end the scope: reads still work in it, and the count is unchanged
    // at 3.
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM kept").rows.at(0).at("n"), "3");
    return {};
  });
  EXPECT_TRUE(scoped.ok()) << scoped.error();
  EXPECT_FALSE(mysql_session_state(*session_).in_transaction.value_or(true));
  EXPECT_EQ(rows("SELECT @@SESSION.tx_read_only AS ro").rows.at(0).at("ro"), "0");
  // The same kind of insert that was refused inside the scope goes through now, so the session is
  // writable again.
  run("INSERT INTO kept VALUES (5)");
}

}  // namespace
}  // namespace qb
