// The dump splitter and the MySQL-to-SQLite rewriter, on hand-written cases.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sql_import/dump_splitter.h"
#include "sql_import/literal_insert.h"
#include "sql_import/mysql_rewrite.h"

namespace qb {
namespace {

using namespace std::string_literals;

// Runs of white space become one blank, so that cases need not spell out
// where a comment left its line feed.
std::string squeeze(const std::string& text) {
  std::string out;
  for (char byte : text) {
    bool blank = byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r';
    // Only a blank that follows a blank already written is dropped, so "a \n b" becomes "a b",
    // while a leading run still leaves one blank. Quoted text is squeezed as well, so a case
    // cannot tell one blank from several inside a literal.
    if (blank && !out.empty() && out.back() == ' ') continue;
    out.push_back(blank ? ' ' : byte);
  }
  return out;
}

// A failed split is recorded here and comes back as an empty list. Cases that expect no statements
// would then still compare equal, so for them this check is the one that shows the failure.
std::vector<std::string> split_squeezed(const std::string& text) {
  auto statements = split_sql_statements(text);
  EXPECT_TRUE(statements.ok()) << statements.error();
  std::vector<std::string> out;
  if (statements) {
    for (const std::string& statement : *statements) out.push_back(squeeze(statement));
  }
  return out;
}

// The expected statements stand in dump order, without their delimiters and with blanks squeezed
// as split_squeezed leaves them.
struct SplitCase {
  std::string input;
  std::vector<std::string> statements;
};

// Empty statements vanish, so " ; ;; \n;" gives nothing. A comment hides its own delimiter: in
// "SELECT 1--2;\n+3;" the text from "--" to the line feed goes, and "SELECT 1 +3" ends at the
// second semicolon. A backslash escapes inside single and double quotes but not inside backquotes,
// where "`a;b\`" is already closed.
TEST(DumpSplitter, CutsAtDelimitersOutsideQuotesAndComments) {
  const std::vector<SplitCase> cases = {
      {"SET NAMES utf8mb4;\nCREATE TABLE t (a int);\n", {"SET NAMES utf8mb4", "CREATE TABLE t (a int)"}},
      {"  SELECT 1  ", {"SELECT 1"}},
      {" ; ;; \n;", {}},
      {"INSERT INTO t VALUES ('a;b');", {"INSERT INTO t VALUES ('a;b')"}},
      {"INSERT INTO t VALUES ('a\\';b');", {"INSERT INTO t VALUES ('a\\';b')"}},
      {"INSERT INTO t VALUES ('a'';b');", {"INSERT INTO t VALUES ('a'';b')"}},
      {"INSERT INTO t VALUES (\"x\\\";y\");", {"INSERT INTO t VALUES (\"x\\\";y\")"}},
      {"SELECT `a;b\\`; SELECT 2;", {"SELECT `a;b\\`", "SELECT 2"}},
      {"SELECT `a``;b`;", {"SELECT `a``;b`"}},
      // The three comment kinds; "--" needs no blank after it.
      {"SELECT 1 -- c;\n;", {"SELECT 1"}},
      {"SELECT 1--2;\n+3;", {"SELECT 1 +3"}},
      {"SELECT '#' # c;\n, 2;", {"SELECT '#' , 2"}},
      {"SELECT 1 /* ; */ + 2;", {"SELECT 1 + 2"}},
      {"SELECT/**/1;", {"SELECT 1"}},
      {"SELECT 1 /* * ** */;", {"SELECT 1"}},
      {"SELECT 1 -- last", {"SELECT 1"}},
      // DELIMITER changes the end of the statements that follow.
      {"DELIMITER ;;\nCREATE TRIGGER x BEGIN SELECT 1; SELECT 2; END;;\nDELIMITER ;\nSELECT 3;",
       {"CREATE TRIGGER x BEGIN SELECT 1; SELECT 2; END", "SELECT 3"}},
      {"delimiter $$\nSELECT ';' $$\nSELECT 4$$", {"SELECT ';'", "SELECT 4"}},
      {"DELETE FROM t;", {"DELETE FROM t"}},
      // Versioned comments: SQL at the start of a statement, dropped elsewhere.
      {"/*!40101 SET NAMES utf8 */;", {"SET NAMES utf8"}},
      {"/*!40000 ALTER TABLE `t` DISABLE KEYS */;", {"ALTER TABLE `t` DISABLE KEYS"}},
      {"/*M!999999\\- enable the sandbox mode */ \nCREATE TABLE t (a int);", {"CREATE TABLE t (a int)"}},
      {"CREATE TABLE t (a int) /*!50100 PARTITION BY HASH (a) */;", {"CREATE TABLE t (a int)"}},
      {"SELECT 1 /*!50001 , 2 */;", {"SELECT 1"}},
      {"/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
       "/*!50001 VIEW `v` AS select 1 AS `a;` */;",
       {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select 1 AS `a;`"}},
      {"/*M!100616 SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY */;", {"SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY"}},
      {"/*!50003 CREATE*/ /*!50003 TRIGGER t1 BEGIN x; y; END */;", {"CREATE TRIGGER t1 BEGIN x; y; END"}},
      // Which versions run, as MariaDB 10.11 reads them: MySQL's from 5.7 on
      // and anything newer than 10.11 stay comments.
      {"/*!50699 SELECT 1 */;", {"SELECT 1"}},
      {"/*!50700 DROP TABLE t */;", {}},
      {"/*!99999 DROP TABLE t */;", {}},
      {"/*!100000 SELECT 2 */;", {"SELECT 2"}},
      {"/*!101199 SELECT 3 */;", {"SELECT 3"}},
      {"/*!101200 DROP TABLE t */;", {}},
      {"/*M!99999 SELECT 4 */;", {"SELECT 4"}},
      {"/*M!110000 DROP TABLE t */;", {}},
      // A leading byte-order mark goes; raw bytes stay as they are.
      {"\xEF\xBB\xBFSELECT 1;", {"SELECT 1"}},
      {"INSERT INTO t VALUES ('\0\xFF\\'');"s, {"INSERT INTO t VALUES ('\0\xFF\\'')"s}},
  };
  for (const SplitCase& item : cases) {
    // A mismatch does not end the loop, so one run reports all failing cases, and the input in the
    // message tells them apart.
    EXPECT_EQ(split_squeezed(item.input), item.statements) << item.input;
  }
}

TEST(DumpSplitter, RefusesADumpThatEndsInsideQuotesOrComments) {
  for (const char* input : {"INSERT INTO t VALUES ('abc", "INSERT INTO t VALUES ('abc\\", "SELECT \"a",
                            "SELECT `a", "SELECT 1 /* x", "SELECT 1; /* x *", "/*!40101 SET x"}) {
    auto statements = split_sql_statements(input);
    // This has to end the test on a split that succeeded, since the next check reads the error of
    // a failed result.
    ASSERT_FALSE(statements.ok()) << input;
    EXPECT_EQ(statements.error(), kTruncatedDumpMessage);
  }
}

// A 64 MB dump with every lexical feature near chunk edges: feeding it in
// pieces of random length gives the same statements as one pass.
TEST(DumpSplitter, RandomChunksGiveTheSameStatementsAsOnePass) {
  // One row packs what could mislead a splitter that loses its state between pieces: a doubled
  // quote, escaped quotes, an escaped backslash, the three comment openers inside a string, and
  // semicolons in all three kinds of quotes.
  std::string row = "(1,'it''s; \\'q\\' \\\\ -- # /* x',\"d;\\\"\",`n;`,0x0A,NULL)";
  std::string insert = "INSERT INTO `t` VALUES ";
  while (insert.size() < (64u << 20)) insert += row + ",";
  // The loop puts a comma after every row it adds, so the closing row goes on without one and the
  // list stays well formed.
  insert += row;
  // Five statements come out of this: SET NAMES, the long INSERT, the trigger, CREATE TABLE and
  // the closing SELECT. The sandbox comment, the note and the "# c" line give none. The SELECT has
  // no delimiter, so the end of the input has to complete it.
  std::string dump = "\xEF\xBB\xBF/*M!999999\\- sandbox */\n/*!40101 SET NAMES utf8 */;\n-- note;\n" + insert +
                     ";\n# c\nDELIMITER ;;\n/*!50003 CREATE TRIGGER a BEGIN x; END */;;\nDELIMITER ;\n"
                     "CREATE TABLE t (a int) /*!50100 PARTITION BY HASH (a) */;\nSELECT 'end'";
  auto whole = split_sql_statements(dump);
  ASSERT_TRUE(whole.ok());
  // The count is pinned first, because the comparison below only shows that the two ways of
  // splitting agree, not that either is right.
  ASSERT_EQ(whole->size(), 5u);

  // The seed is fixed, and the standard defines the sequence of mt19937. Taking remainders instead
  // of a library distribution keeps the piece lengths the same on every platform, so a failure can
  // be repeated.
  std::mt19937 random(20261216);
  std::size_t next = 0;
  bool same = true;
  // Statements are compared as they arrive instead of being collected, which spares a second copy
  // of the 64 MB INSERT. The default Status lets the splitter carry on.
  DumpSplitter splitter([&](std::string_view statement) {
    // The bound is tested before the index is used, so a surplus statement makes the flag false
    // instead of reading past the list. Once false, the flag stays false.
    same = same && next < whole->size() && statement == (*whole)[next];
    ++next;
    return Status();
  });
  std::size_t pos = 0;
  while (pos < dump.size()) {
    // Mostly tiny pieces near the two ends, where the lexical features are.
    bool edge = pos < 4096 || pos + 4096 > dump.size();
    // Near the ends a piece has 1 to 7 bytes, so quotes, comment marks and DELIMITER lines get cut
    // in the middle. Elsewhere it has up to 200000 bytes, which keeps the number of calls small.
    // The added 1 rules out an empty piece, with which the loop would make no progress.
    std::size_t length = edge ? 1 + random() % 7 : 1 + random() % 200000;
    length = std::min(length, dump.size() - pos);
    // The view is taken before substr, so a piece is a window on the dump; substr on the string
    // itself would copy it.
    ASSERT_TRUE(splitter.feed(std::string_view(dump).substr(pos, length)).ok());
    pos += length;
  }
  // No more input follows, so this call must bring out the last statement, which no delimiter
  // ended.
  ASSERT_TRUE(splitter.finish().ok());
  EXPECT_TRUE(same);
  // The flag alone would stay true if statements were lost at the end; the count catches that.
  EXPECT_EQ(next, whole->size());
}

// Both tests of the rewriter share this pair. For skip_leading_identifier the output is the rest
// of the text after the name.
struct RewriteCase {
  std::string input;
  std::string output;
};

// The outputs are compared exactly, blanks included. Plain KEY clauses go, and a UNIQUE KEY
// becomes UNIQUE without its name or prefix lengths, even behind a CONSTRAINT name. A UNIQUE
// without KEY stays as written, so "UNIQUE (a(3))" keeps its length.
TEST(MysqlRewrite, TurnsMysqlStatementsIntoSqlite) {
  // In the escape cases 'a\0b' holds a NUL and turns into X'610062', and a quote inside such a
  // value is decoded before it becomes hexadecimal, giving 27. An unknown escape such as \z loses
  // its backslash, but \% keeps it. 0xABC has an odd number of digits and gets a leading zero,
  // while a0x1 is a name and stays.
  const std::vector<RewriteCase> cases = {
      {"CREATE TABLE `u` (`id` int(10) unsigned NOT NULL AUTO_INCREMENT, `name` varchar(100) CHARACTER SET utf8mb4 "
       "COLLATE utf8mb4_unicode_ci DEFAULT NULL COMMENT 'the name', PRIMARY KEY (`id`), UNIQUE KEY `np` "
       "(`name`(10)), KEY `ix` (`name`)) ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=utf8mb4",
       "CREATE TABLE \"u\" (\"id\" int(10) NOT NULL, \"name\" varchar(100) DEFAULT NULL, PRIMARY KEY (\"id\"), "
       "UNIQUE (\"name\"))"},
      {"CREATE TABLE `t` (`e` enum('a','b,c') DEFAULT 'a', `s` set('x','y') NOT NULL, `ts` timestamp NOT NULL "
       "DEFAULT current_timestamp() ON UPDATE current_timestamp(), `j` longtext CHECK (json_valid(`j`)))",
       "CREATE TABLE \"t\" (\"e\" TEXT DEFAULT 'a', \"s\" TEXT NOT NULL, \"ts\" timestamp NOT NULL DEFAULT "
       "CURRENT_TIMESTAMP, \"j\" longtext CHECK (\"j\" IS NULL OR json_valid(\"j\")))"},
      {"CREATE TABLE `c` (`p` int(11) DEFAULT NULL, KEY `fk` (`p`), CONSTRAINT `fk` FOREIGN KEY (`p`) REFERENCES "
       "`t` (`id`) ON DELETE SET NULL ON UPDATE CASCADE)",
       "CREATE TABLE \"c\" (\"p\" int(11) DEFAULT NULL, CONSTRAINT \"fk\" FOREIGN KEY (\"p\") REFERENCES \"t\" "
       "(\"id\") ON DELETE SET NULL ON UPDATE CASCADE)"},
      {"create table t (a int, key k (a), key k2 (a), CONSTRAINT `u1` UNIQUE KEY `u1` (`a`), UNIQUE (a(3)))",
       "create table t (a int, UNIQUE (\"a\"), UNIQUE (a(3)))"},
      // An index's prefix lengths go, as in a table's unique keys.
      {"CREATE INDEX `items_1` ON `items` (`hostid`,`key_`(764))",
       "CREATE INDEX \"items_1\" ON \"items\" (\"hostid\",\"key_\")"},
      {"create unique index u on t (name(10), b)", "create unique index u on t (name, b)"},
      {"CREATE TABLE `m` (`a` int) ENGINE=MyISAM DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci PACK_KEYS=1",
       "CREATE TABLE \"m\" (\"a\" int)"},
      {"CREATE TABLE t (a int) DEFAULT CHARACTER SET latin1", "CREATE TABLE t (a int)"},
      // Option-like text and ", KEY (" inside literals are values, not options.
      {"CREATE TABLE t (a varchar(9) DEFAULT ', KEY (a)' COMMENT 'it''s, UNIQUE KEY (b)', b int)",
       "CREATE TABLE t (a varchar(9) DEFAULT ', KEY (a)', b int)"},
      {"INSERT INTO `t` VALUES ('a unsigned b, KEY (x) COMMENT ''c''',' ENGINE=InnoDB')",
       "INSERT INTO \"t\" VALUES ('a unsigned b, KEY (x) COMMENT ''c''',' ENGINE=InnoDB')"},
      // Escapes; NUL and bytes that are not UTF-8 make a blob of exactly those bytes.
      {"INSERT INTO t VALUES ('a\\nb','q\\'s','back\\\\slash','\\z\\%','t\\t\\r\\Z\\\"')",
       "INSERT INTO t VALUES ('a\nb','q''s','back\\slash','z\\%','t\t\r\x1A\"')"},
      {"INSERT INTO t VALUES ('a\\0b','\xFF\\'','\0''')"s, "INSERT INTO t VALUES (X'610062',X'FF27',X'0027')"},
      {"INSERT INTO t VALUES ('h\xC3\xA9')", "INSERT INTO t VALUES ('h\xC3\xA9')"},
      {"INSERT INTO t VALUES (0xABC,0x00ff,_binary 'ab',a0x1)", "INSERT INTO t VALUES (X'0ABC',X'00ff','ab',a0x1)"},
      {"INSERT INTO t VALUES (\"a\\nb\")", "INSERT INTO t VALUES (\"a\nb\")"},
      {"SELECT `a``b\"c`", "SELECT \"a`b\"\"c\""},
      // Views and triggers lose what only MySQL knows.
      {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS select `t`.`a` AS "
       "`a` from `t` WITH CASCADED CHECK OPTION",
       "CREATE VIEW \"v\" AS select \"t\".\"a\" AS \"a\" from \"t\""},
      {"CREATE DEFINER=`root`@`%` TRIGGER `tr` AFTER INSERT ON `t` FOR EACH ROW BEGIN END",
       "CREATE TRIGGER \"tr\" AFTER INSERT ON \"t\" FOR EACH ROW BEGIN END"},
  };
  for (const RewriteCase& item : cases) {
    EXPECT_EQ(rewrite_mysql_statement(item.input), item.output) << item.input;
  }
}

TEST(MysqlRewrite, SkipsTheLeadingIdentifier) {
  // Blanks before the name go with it, those after it stay. A quoted name runs to its closing
  // quote, and an unclosed one uses up the whole text. Text that starts with no name, such as
  // "(x)", comes back unchanged.
  const std::vector<RewriteCase> cases = {
      {"  `a b` (x)", " (x)"}, {"\"q\"rest", "rest"}, {"name_1 (x)", " (x)"}, {"(x)", "(x)"},
      {"`open", ""},           {"word", ""},
  };
  for (const RewriteCase& item : cases) EXPECT_EQ(skip_leading_identifier(item.input), item.output) << item.input;
}

// The statement an INSERT runs as with its values bound, or "" where it
// must run as text.
struct LiteralInsertCase {
  std::string sql;
  // Parameters are numbered from 1 in the order of the row.
  std::string bound;
};

// An integer takes its sign into the bound value, while a real is bound without it and the minus
// stands before the cast: -2e-3 becomes -CAST(?2 AS REAL). The quoted table name that contains
// VALUES must not be taken for the keyword. Eighteen digits are still bound, nineteen are not.
TEST(LiteralInsert, OnlyRowsOfLiteralsThatBindingKeepsExactlyAreRead) {
  const std::vector<LiteralInsertCase> cases = {
      {"INSERT INTO \"t\" (\"a\",\"b\") values ('1','x');", "INSERT INTO \"t\" (\"a\",\"b\") values (?1,?2)"},
      {"insert into t values (NULL, -5, +7, X'00ff', x'', '')", "insert into t values (?1,?2,?3,?4,?5,?6)"},
      {"REPLACE INTO main.\"t\"(`a`, [b c]) VALUES(1.5, -2e-3);",
       "REPLACE INTO main.\"t\"(`a`, [b c]) VALUES (CAST(?1 AS REAL),-CAST(?2 AS REAL))"},
      {"INSERT INTO \"a\"\"VALUES\" VALUES (.5, 5., 1E5, 0.0, -0.5)",
       "INSERT INTO \"a\"\"VALUES\" VALUES (CAST(?1 AS REAL),CAST(?2 AS REAL),CAST(?3 AS REAL),CAST(?4 AS REAL),"
       "-CAST(?5 AS REAL))"},
      {"INSERT INTO t VALUES (123456789012345678, -123456789012345678)", "INSERT INTO t VALUES (?1,?2)"},
      // Left to SQLite: what a bound value would store otherwise, or what is
      // not one row of literals.
      {"INSERT INTO t VALUES (1234567890123456789)", ""},  // may turn into a real number
      {"INSERT INTO t VALUES (-0.0)", ""},                 // 0 - x loses the sign of a zero
      {"INSERT INTO t VALUES (-0e7)", ""},
      {"INSERT INTO t VALUES (- 1)", ""},
      {"INSERT INTO t VALUES (--1\n)", ""},
      {"INSERT INTO t VALUES (1abc)", ""},
      {"INSERT INTO t VALUES (1.2.3)", ""},
      {"INSERT INTO t VALUES (1e)", ""},
      {"INSERT INTO t VALUES (TRUE)", ""},
      {"INSERT INTO t VALUES (1+1)", ""},
      {"INSERT INTO t VALUES (\"name\")", ""},
      {"INSERT INTO t VALUES (X'0F0')", ""},
      {"INSERT INTO t VALUES (X'GG')", ""},
      {"INSERT INTO t VALUES ('a' || 'b')", ""},
      {"INSERT INTO t VALUES ('open", ""},
      {"INSERT INTO t VALUES (?)", ""},
      {"INSERT INTO t VALUES (1),(2)", ""},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", ""},
      {"INSERT INTO t VALUES (1) RETURNING *", ""},
      {"INSERT OR IGNORE INTO t VALUES (1)", ""},
      {"INSERT INTO t AS x VALUES (1)", ""},
      {"INSERT INTO t DEFAULT VALUES", ""},
      {"INSERT INTO t SELECT 1 UNION VALUES (2)", ""},
      {"INSERT INTO t (a) SELECT 1", ""},
      {"UPDATE t SET a = 1", ""},
      {"INSERT INTO t VALUES ()", ""},
  };
  for (const LiteralInsertCase& item : cases) {
    std::optional<LiteralInsert> insert = read_literal_insert(item.sql);
    // A statement that was not read compares as the empty string, the mark for text that must run
    // unbound.
    EXPECT_EQ(insert ? insert->bound_statement() : "", item.bound) << item.sql;
  }
}

TEST(LiteralInsert, ValuesAreDecodedInTheirOwnBytes) {
  std::string sql = "INSERT INTO t VALUES ('it''s', X'00fF', -42, NULL, '', -1.25e3, 'h\xC3\xA9\r\n')";
  std::optional<LiteralInsert> insert = read_literal_insert(sql);
  // Going on with an empty optional would dereference nothing, so the test ends here in that case.
  ASSERT_TRUE(insert.has_value());
  decode_literal_insert(*insert, sql);
  using Kind = LiteralValue::Kind;
  // An integer is expected to leave its bytes empty, as its value is held as a number, and a real
  // keeps its digits without the sign. The blob needs the s suffix, or its leading NUL would make
  // the expected string empty.
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::Text, "it's"}, {Kind::Blob, "\x00\xFF"s}, {Kind::Integer, ""},      {Kind::Null, ""},
      {Kind::Text, ""},     {Kind::Real, "1.25e3"},      {Kind::Text, "h\xC3\xA9\r\n"},
  };
  // The loop and the two checks after it index by position, so a shorter row must end the test
  // first.
  ASSERT_EQ(insert->values.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(insert->values[index].kind, expected[index].first) << index;
    EXPECT_EQ(std::string(insert->values[index].bytes), expected[index].second) << index;
  }
  EXPECT_EQ(insert->values[2].integer, -42);
  // The sign of -1.25e3 is held here, apart from the digits "1.25e3" compared above.
  EXPECT_TRUE(insert->values[5].negative);
}

}  // namespace
}  // namespace qb
