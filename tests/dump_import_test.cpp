// The dump import: hand-written dumps and archives, dumps made by the real
// mariadb-dump from the test server, and the connect command that opens the
// imported database.
#include <gtest/gtest.h>
#include <mysql.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "sql_import/dump_import.h"
#include "sql_import/dump_splitter.h"
#include "sql_import/long_literals.h"
#include "sql_import/mysql_rewrite.h"
#include "sql_import/zip_dump.h"
#include "support/actions_fixture.h"
#include "support/config_home.h"
#include "support/data_home.h"
#include "support/db_servers.h"
#include "support/peak_memory.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::read_file;
using testing_support::write_file;

// Lists everything below a folder, subfolders included, by path relative to it. The error code
// passed to the iterator makes a folder that does not exist give an empty set instead of an
// exception, which callers rely on after the imports folder has been removed.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    names.insert(fs::relative(it->path(), folder).string());
  }
  return names;
}

// Rows of a query on a SQLite file, each value as text ("NULL" for null).
std::vector<std::vector<std::optional<std::string>>> sqlite_rows(const std::string& path, const std::string& sql) {
  // The file is opened read-only so that looking at an import cannot change it. A query that does
  // not prepare is recorded as a test failure and gives no rows, and the statement and the handle
  // are released on either path.
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::vector<std::vector<std::optional<std::string>>> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::optional<std::string>> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        // A null becomes an empty optional, which keeps it apart from an empty text and from a
        // text that reads NULL.
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
          row.push_back(std::nullopt);
          continue;
        }
        // SQLite returns a null pointer for a blob of length zero, hence the fallback to "". The
        // length is taken from SQLite, so zero bytes inside a value survive, and numbers arrive in
        // their text form.
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        row.push_back(std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, column)));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Gives each test a scratch folder of its own for dumps and archives, and an empty imports folder,
// which is where import_sql_dump puts its databases. Tests compare the full listing of the imports
// folder, so a file left by an earlier test would make them fail.
class DumpImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/qb-dump.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    imports_ = dump_imports_folder();
    fs::remove_all(imports_);
  }
  // Removes the scratch folder alone. The imports folder is cleared by the next SetUp, and between
  // cases by the tests that loop.
  void TearDown() override { fs::remove_all(dir_); }

  std::string dump_file(const std::string& name, const std::string& text) {
    std::string path = (fs::path(dir_) / name).string();
    write_file(path, text);
    return path;
  }
  std::set<std::string> imported_files() const { return files_under(imports_); }

  fs::path dir_;
  fs::path imports_;
};

// One dump with its outcome. When error is set, the counts and first_error are not looked at; when
// it is empty, the import must succeed with exactly one table.
struct HandCase {
  std::string dump;
  std::string error;  // the import's failure text, or empty for a success
  std::uint64_t ok = 0, skipped = 0, failed = 0;
  std::string first_error;  // a part of it
};

TEST_F(DumpImportTest, HandWrittenDumps) {
  // Put in front of a case to give it the one table a successful import needs. It adds one to the
  // ok count.
  const std::string created = "CREATE TABLE a (x int);\n";
  // In the case that starts with a byte order mark, the CREATE and the inserts of 1 and 2 run (3
  // ok), SET, BEGIN and COMMIT are skipped (3), and the insert into nope fails (1). The last
  // insert has no closing semicolon and still counts. A dump that ends inside a quoted text or a
  // comment is refused whole, even though its first statement was good.
  const std::vector<HandCase> cases = {
      {"", "SQL file is empty.", 0, 0, 0, ""},
      {" \n\t ", "SQL file is empty.", 0, 0, 0, ""},
      {"\xEF\xBB\xBF \n", "SQL file is empty.", 0, 0, 0, ""},
      {"-- only a comment\n",
       "Import produced no tables (0 statement(s) ran, 0 skipped, 0 failed). First error: no CREATE TABLE "
       "statements succeeded", 0, 0, 0, ""},
      {"SET NAMES utf8;\nLOCK TABLES t WRITE;\nUSE x;\nPRAGMA foreign_keys=ON;",
       "Import produced no tables (0 statement(s) ran, 4 skipped, 0 failed). First error: no CREATE TABLE "
       "statements succeeded", 0, 0, 0, ""},
      {"CREATE TABLE a x int;",
       "Import produced no tables (0 statement(s) ran, 0 skipped, 1 failed). First error: near \"x\": syntax error", 0, 0, 0, ""},
      {created + "INSERT INTO a VALUES ('abc", kTruncatedDumpMessage, 0, 0, 0, ""},
      {created + "INSERT INTO a VALUES (1) /* cut", kTruncatedDumpMessage, 0, 0, 0, ""},
      // A BOM, failures that do not stop the import, skipped client statements.
      {"\xEF\xBB\xBF" + created + "INSERT INTO a VALUES (1);\nINSERT INTO nope VALUES (1);\nSET @x = 1;\n" +
           "BEGIN;\nCOMMIT;\nINSERT INTO a VALUES (2)",
       "", 3, 3, 1, "no such table: nope"},
      // The dump may not end or split the import's transaction.
      {created + "END;\nSAVEPOINT s;\nRELEASE s;", "", 1, 0, 3, "not authorized"},
      // Nothing reaches another file, and the schema table stays read-only.
      {created + "ATTACH 'evil.db' AS e;", "", 1, 0, 1, "too many attached databases"},
      {created + "VACUUM INTO 'evil.db';", "", 1, 0, 1, "cannot VACUUM"},
      {created + "UPDATE sqlite_master SET sql = 'x';\nPRAGMA writable_schema = ON;\n" +
           "INSERT INTO sqlite_master VALUES ('table','b','b',0,'CREATE TABLE b(y)');",
       "", 1, 1, 2, "table sqlite_master may not be modified"},
      {created + "SELECT load_extension('evil');", "", 1, 0, 1, "not authorized"},
  };
  for (const HandCase& item : cases) {
    SCOPED_TRACE(item.dump);
    std::error_code ec;
    // The hostile cases name evil.db by a relative path, which SQLite would resolve against the
    // working directory. A leftover from an earlier run is removed first, so that the check after
    // the import speaks for this import alone.
    fs::remove(fs::current_path() / "evil.db", ec);
    auto summary = import_sql_dump(dump_file("case.sql", item.dump));
    if (!item.error.empty()) {
      ASSERT_FALSE(summary.ok());
      EXPECT_EQ(summary.error(), item.error);
      // A failed import leaves nothing in the imports folder, not even a partly filled database.
      EXPECT_EQ(imported_files(), std::set<std::string>());
      continue;
    }
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->ok, item.ok);
    EXPECT_EQ(summary->skipped, item.skipped);
    EXPECT_EQ(summary->failed, item.failed);
    EXPECT_EQ(summary->tables, 1);
    EXPECT_NE(summary->first_error.value_or("").find(item.first_error), std::string::npos)
        << summary->first_error.value_or("(none)");
    // The new database is the sole file, so no journal or other side file stays behind.
    EXPECT_EQ(imported_files(), std::set<std::string>{fs::path(summary->db_path).filename().string()});
    EXPECT_FALSE(fs::exists(fs::current_path() / "evil.db"));
    EXPECT_FALSE(fs::exists(imports_ / "evil.db"));
    // Clears the folder because the next case compares its whole listing again.
    fs::remove_all(imports_);
  }
}

// A dump that tries to reach the process or the file's settings, and what a
// client of its own then finds in the new file.
struct HostileDump {
  std::string label;
  std::string dump;
  std::string tables;       // the new file's tables, in name order, comma-separated
  std::string first_error;  // a part of it
};

// The process can still open SQLite and run a query on it.
bool sqlite_still_usable() {
  sqlite3* db = nullptr;
  // The 100000-byte blob needs more memory than the 20000-byte heap limits that two of the hostile
  // dumps try to set, so this query would fail if such a limit had taken hold.
  bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
            sqlite3_exec(db, "CREATE TABLE a (x); INSERT INTO a VALUES (randomblob(100000));", nullptr, nullptr,
                         nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

TEST_F(DumpImportTest, HostileDumpsReachNeitherTheProcessNorTheFilesSettings) {
  // Each case starts with this harmless table, so the import as a whole succeeds and its first
  // error and the resulting file can be inspected.
  const std::string created = "CREATE TABLE t (a int);\n";
  const std::vector<HostileDump> cases = {
      // Registering a tokenizer from SQL hands SQLite a pointer to jump through.
      {"two-argument fts3_tokenizer",
       created + "SELECT fts3_tokenizer('x', X'4141414141414141');\n"
                 "CREATE VIRTUAL TABLE f USING fts3(body, tokenize=x);\nINSERT INTO f VALUES ('a b');",
       "t", "not authorized"},
      {"fts3_tokenizer in a trigger",
       created + "DELIMITER ;;\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT fts3_tokenizer('y', "
                 "X'4141414141414141'); END;;\nDELIMITER ;\nINSERT INTO t VALUES (1);\n"
                 "CREATE VIRTUAL TABLE f USING fts3(body, tokenize=y);\nINSERT INTO f VALUES ('a b');",
       "t", "not authorized"},
      // The splitter reads "\" as an escaped quote, as MySQL does, and so
      // does the rewrite: the PRAGMAs stay inside one quoted text, which
      // SQLite is handed as one quoted name, never as statements.
      {"PRAGMAs after a double-quoted backslash",
       created + "CREATE TABLE \"\\\" (a int); PRAGMA application_id = 777; PRAGMA user_version = 4242; -- \"\n;",
       "t", "syntax error"},
      {"the process-wide heap limit",
       created + "CREATE TABLE \"\\\" (a int); PRAGMA hard_heap_limit = 20000; PRAGMA soft_heap_limit = 20000; -- \"\n;",
       "t", "syntax error"},
      {"PRAGMAs in a versioned comment",
       created + "/*!40101 INSERT INTO t VALUES (1); PRAGMA user_version = 4242; PRAGMA journal_mode = OFF */;",
       "t",
       "not authorized"},
      {"versioned comments the import does not claim",
       created + "/*!99999 DROP TABLE t */;\n/*!50700 DROP TABLE t */;\n/*M!101200 DROP TABLE t */;", "t", ""},
      // What SQLite's own table modules read while they build stays allowed.
      {"FTS5 and R-tree tables",
       created + "CREATE VIRTUAL TABLE f5 USING fts5(body);\nINSERT INTO f5 VALUES ('a b');\n"
                 "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1);\nINSERT INTO r VALUES (1, 2, 3);",
       "f5,f5_config,f5_content,f5_data,f5_docsize,f5_idx,r,r_node,r_parent,r_rowid,t", ""},
      {"load_extension behind a quoted name",
       created + "CREATE TABLE \"\\\" (a int); SELECT load_extension('/tmp/evil'); -- \"\n;", "t",
       "syntax error"},
      // A name quoted without a backslash reaches SQLite as the same name,
      // and what follows it as statements held to the guard.
      {"load_extension after a quoted name",
       created + "CREATE TABLE \"q\" (a int); SELECT load_extension('/tmp/evil');", "q,t", "not authorized"},
  };
  for (const HostileDump& item : cases) {
    SCOPED_TRACE(item.label);
    auto summary = import_sql_dump(dump_file("hostile.sql", item.dump));
    ASSERT_TRUE(summary.ok()) << summary.error();
    // An empty expected part is found in any text, so those cases rest on the table list below.
    EXPECT_NE(summary->first_error.value_or("").find(item.first_error), std::string::npos)
        << summary->first_error.value_or("(none)");
    // Joins the names with commas in name order, so that a table too many or too few shows up in
    // one readable comparison such as "q,t".
    std::string tables;
    for (const auto& row : sqlite_rows(summary->db_path, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                         "ORDER BY name")) {
      tables += (tables.empty() ? "" : ",") + row[0].value_or("NULL");
    }
    EXPECT_EQ(tables, item.tables);
    using Row = std::vector<std::optional<std::string>>;
    EXPECT_EQ(sqlite_rows(summary->db_path, "SELECT * FROM pragma_user_version, pragma_application_id, "
                                            "pragma_journal_mode"),
              std::vector<Row>{Row({"0", "0", "delete"})});
    // A negative argument asks for the current limit without changing it, and 0 means that none is
    // set. These limits belong to the whole process, so the test can read what an import would
    // have left behind.
    EXPECT_EQ(sqlite3_hard_heap_limit64(-1), 0);
    EXPECT_EQ(sqlite3_soft_heap_limit64(-1), 0);
    EXPECT_TRUE(sqlite_still_usable());
    fs::remove_all(imports_);
  }
}

TEST_F(DumpImportTest, PathsAndFileNames) {
  // A path that does not exist and a path that names a folder get the same message.
  for (const std::string& path : {(dir_ / "missing.sql").string(), dir_.string()}) {
    EXPECT_EQ(import_sql_dump(path).error(), "Choose a .sql or .zip file to import.");
  }
  const std::string dump = "CREATE TABLE a (x int);";
  // The literal is split after \xA9 because the following "e" is a hexadecimal digit and would be
  // read as part of the escape. In the file name, the space and the two-byte letter each become a
  // single underscore.
  auto accented = import_sql_dump(dump_file("mes donn\xC3\xA9" "es.sql", dump));
  ASSERT_TRUE(accented.ok()) << accented.error();
  EXPECT_TRUE(std::regex_match(fs::path(accented->db_path).filename().string(),
                               std::regex("mes_donn_es_[0-9a-f]{8}\\.db")));
  EXPECT_EQ(fs::path(accented->db_path).parent_path(), imports_);
  // A name that consists of the extension alone is kept whole, with its dot replaced, so the
  // database name still has a readable part before the suffix.
  auto dot = import_sql_dump(dump_file(".sql", dump));
  ASSERT_TRUE(dot.ok()) << dot.error();
  EXPECT_TRUE(std::regex_match(fs::path(dot->db_path).filename().string(), std::regex("_sql_[0-9a-f]{8}\\.db")));
  auto again = import_sql_dump(dump_file(".sql", dump));
  ASSERT_TRUE(again.ok());
  // The same dump imported twice goes into two files: the eight hexadecimal digits differ, so a
  // new import does not overwrite an earlier one.
  EXPECT_NE(again->db_path, dot->db_path);
  // Any extension but .zip is read as a dump.
  auto text = import_sql_dump(dump_file("dump.sql.txt", dump));
  ASSERT_TRUE(text.ok()) << text.error();
}

// A compressed dump picked by mistake is named as such, before any file is
// made, instead of being read as text that seems to end inside a literal.
TEST_F(DumpImportTest, CompressedDumpsAreNamedAsCompressed) {
  // The first bytes of each format, then bytes as compressed data has them,
  // a quote among them.
  const std::string body = "\x03\x9d'\x81\x00\x17\"\xee";
  // A tar archive has no mark at its start. Its first 512-byte block begins with the member's name
  // and carries "ustar" at offset 257, so recognizing it means looking well past the first few
  // bytes.
  std::string tar(512, '\0');
  tar.replace(0, 8, "dump.sql");
  tar.replace(257, 6, std::string("ustar\0", 6));
  // Marks that contain a zero byte are built with an explicit length, since a plain literal would
  // end at that byte. The mark of xz is split after \xFD because the "7" that follows is a
  // hexadecimal digit.
  const std::pair<std::string, std::string> cases[] = {
      {"gzip", std::string("\x1F\x8B\x08\x00", 4) + body},
      {"bzip2", "BZh91AY&SY" + body},
      {"xz", std::string("\xFD" "7zXZ\x00\x00", 7) + body},
      {"Zstandard", "\x28\xB5\x2F\xFD" + body},
      {"7-Zip", "7z\xBC\xAF\x27\x1C" + body},
      {"RAR", "Rar!\x1A\x07" + body},
      {"ZIP", "PK\x03\x04" + body},
      {"tar", tar + body},
  };
  for (const auto& [kind, bytes] : cases) {
    // Each format is stored under the same name, so the kind in the message can come from the
    // bytes alone. Even a real ZIP mark is reported this way when the name does not end in .zip.
    EXPECT_EQ(import_sql_dump(dump_file("backup.sql.gz", bytes)).error(),
              "The file is compressed (" + kind + "). Unpack it first: the import reads a plain .sql file or a .zip "
              "archive.");
  }
  EXPECT_TRUE(imported_files().empty());
}

// --- archives -------------------------------------------------------------

struct ZipEntry {
  std::string name;
  std::string data;
};

// Builds a real archive with libzip, with the entries in the given order, because the choice
// between equal names depends on that order. An entry whose name ends in a slash becomes a folder
// and its data is ignored.
std::string make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  // Truncating lets a test build one archive after another under the same name without keeping old
  // entries.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const ZipEntry& entry : entries) {
    if (entry.name.ends_with("/")) {
      zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument of 0 leaves the buffer with the caller, and libzip reads it when the
    // archive is closed. The entries must therefore stay alive and unchanged until zip_close,
    // which the reference parameter ensures.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << entry.name;
    // Deflate at the highest level makes the 20 MiB of spaces in the bomb case shrink to a tiny
    // entry, which gives it the extreme ratio the test needs.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return path.string();
}

// Writes a 32-bit little-endian field at the same offset of every header
// with the given signature (local header or central directory).
void patch_headers(std::string& bytes, std::uint32_t signature, std::size_t offset, std::uint32_t value) {
  // Takes the signature's bytes as they lie in memory, which is the order used in the file when
  // the host is little-endian.
  std::string sig(reinterpret_cast<const char*>(&signature), 4);
  for (std::size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4)) {
    // Writes the lowest byte first, so a value of 100 becomes 64 00 00 00 in hexadecimal. The
    // offset counts from the first byte of the signature.
    for (int byte = 0; byte < 4; ++byte) bytes[at + offset + byte] = static_cast<char>((value >> (8 * byte)) & 0xFF);
  }
}

std::string table_dump(const std::string& table) { return "CREATE TABLE " + table + " (x int);"; }

std::string only_table(const std::string& db_path) {
  auto rows = sqlite_rows(db_path, "SELECT name FROM sqlite_master WHERE type = 'table'");
  // With any number of tables but one, the answer is a text such as "(0 tables)", which matches no
  // expected name and shows the count in the failure output.
  return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "(" + std::to_string(rows.size()) + " tables)";
}

TEST(ZipSqlEntries, SortVisibleShortThenByteOrderKeepingArchiveOrder) {
  // The hidden entry goes last in spite of its short name. Among the visible ones the
  // five-character names come first, in byte order: A.sql, a.sql, b.sql. The two dump.sql entries
  // tie and keep their archive order, 0 before 5.
  std::vector<ZipSqlEntry> entries = {{"dump.sql", 0, false}, {".h.sql", 1, true}, {"b.sql", 2, false},
                                      {"a.sql", 3, false},    {"A.sql", 4, false}, {"dump.sql", 5, false}};
  sort_zip_sql_entries(entries);
  std::vector<std::uint64_t> order;
  for (const ZipSqlEntry& entry : entries) order.push_back(entry.index);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 3, 2, 0, 5, 1}));
}

TEST(ZipSqlEntries, SafeEnclosedPaths) {
  // A ".." is accepted as long as the path never climbs above its root: a/../b.sql becomes b.sql,
  // while a/../../x is refused. Backslashes count as separators, and absolute paths, drive
  // prefixes and zero bytes are refused. The s suffix keeps the zero byte in the last name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/../b.sql", "b.sql"}, {"./x/./y.sql", "x/y.sql"}, {"dir\\z.sql", "dir/z.sql"},
      {"../evil.txt", std::nullopt}, {"/etc/x", std::nullopt}, {"a/../../x", std::nullopt},
      {"\\\\share\\x", std::nullopt}, {"C:evil", std::nullopt}, {"a\0b"s, std::nullopt},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(zip_safe_enclosed_path(name), path) << name;
}

struct ZipCase {
  std::vector<ZipEntry> entries;
  std::string table_or_error;  // the table of the chosen dump, or the failure text
};

TEST_F(DumpImportTest, ZipArchivesChooseTheirDumpAndRefuseUnsafeNames) {
  // Names are ranked by their last part, not by the full path: 2024/dump.sql and 2023/dump.sql tie
  // on dump.sql, so the first one in the archive wins. b.sql beats aa.sql because it is shorter,
  // and a hidden dump is chosen when no visible one exists. One unsafe name refuses the whole
  // archive, even beside a good dump.
  const std::vector<ZipCase> cases = {
      {{{"b.sql", table_dump("b")}, {"aa.sql", table_dump("aa")}, {".hidden.sql", table_dump("h")}}, "b"},
      {{{"dump/z.sql", table_dump("z")}, {"x.sql", table_dump("x")}}, "x"},
      {{{"a.sql", table_dump("lower")}, {"A.sql", table_dump("upper")}}, "upper"},
      {{{"2024/dump.sql", table_dump("y2024")}, {"2023/dump.sql", table_dump("y2023")}}, "y2024"},
      {{{".b.sql", table_dump("hb")}, {".a.sql", table_dump("ha")}, {"notes.txt", "x"}}, "ha"},
      {{{"DUMP.SQL", table_dump("upper_ext")}}, "upper_ext"},
      {{{"a/../b.sql", table_dump("climbs_back")}}, "climbs_back"},
      {{{"docs/", ""}, {"docs/readme.txt", "x"}}, "No .sql file found inside the zip."},
      {{{"ok.sql", table_dump("t")}, {"../evil.txt", "x"}}, "Zip contains an unsafe path."},
      {{{"ok.sql", table_dump("t")}, {"/etc/x", "x"}}, "Zip contains an unsafe path."},
      {{{"ok.sql", table_dump("t")}, {"a/../../x", "x"}}, "Zip contains an unsafe path."},
      // A deflate bomb: it declares far more than 200 times its packed size.
      {{{"bomb.sql", table_dump("t") + std::string(20 << 20, ' ')}}, kZipEntryTooLargeMessage},
  };
  for (const ZipCase& item : cases) {
    SCOPED_TRACE(item.entries.front().name);
    // The upper-case extension also checks that an archive is recognized whatever the letter case
    // of .zip.
    std::string zip = make_zip(dir_ / "Dump.ZIP", item.entries);
    auto summary = import_sql_dump(zip);
    // The names of the expected tables contain no space and the failure texts do, so a space tells
    // which of the two the case holds.
    if (item.table_or_error.find(' ') != std::string::npos) {
      ASSERT_FALSE(summary.ok());
      EXPECT_EQ(summary.error(), item.table_or_error);
      EXPECT_EQ(imported_files(), std::set<std::string>());
    } else {
      ASSERT_TRUE(summary.ok()) << summary.error();
      EXPECT_EQ(only_table(summary->db_path), item.table_or_error);
      EXPECT_EQ(imported_files().size(), 1u);
    }
    // Nothing is ever extracted beside the archive.
    EXPECT_EQ(files_under(dir_), std::set<std::string>{"Dump.ZIP"});
    fs::remove_all(imports_);
  }
}

TEST_F(DumpImportTest, ZipHeadersThatLieAreRefusedAndLeaveNoFile) {
  std::string statements = table_dump("t") + "\n";
  // The 2000 inserts make the entry far larger than the 100 bytes that the patched header will
  // claim.
  for (int row = 0; row < 2000; ++row) statements += "INSERT INTO t VALUES (" + std::to_string(row) + ");\n";
  // The archive is needed for its bytes alone. The file is removed, and each damaged copy is
  // written as lie.zip.
  std::string good = read_file(make_zip(dir_ / "good.zip", {{"d.sql", statements}}));
  fs::remove(dir_ / "good.zip");
  constexpr std::uint32_t kLocal = 0x04034b50;
  constexpr std::uint32_t kCentral = 0x02014b50;

  std::string understated = good;
  // The uncompressed size sits at offset 22 of a local header and at offset 24 of its central
  // directory record. Both are given the same false value, so the two headers agree and the lie
  // can show only when the data is unpacked.
  patch_headers(understated, kLocal, 22, 100);
  patch_headers(understated, kCentral, 24, 100);
  std::string bad_crc = good;
  // The checksum sits at offset 14 of a local header and at offset 16 of the central record. The
  // data itself is intact, so what is wrong is the comparison with the stored checksum, which can
  // be made once the data has been read.
  patch_headers(bad_crc, kLocal, 14, 0x12345678);
  patch_headers(bad_crc, kCentral, 16, 0x12345678);
  for (const auto& [label, bytes] : {std::pair{"understated size", understated}, std::pair{"bad CRC", bad_crc}}) {
    SCOPED_TRACE(label);
    write_file(dir_ / "lie.zip", bytes);
    auto summary = import_sql_dump((dir_ / "lie.zip").string());
    ASSERT_FALSE(summary.ok());
    // The fixed start of the message is checked and the rest is left open. By this point the
    // import may already have begun to write, and the check that follows makes sure that nothing
    // remains.
    EXPECT_TRUE(summary.error().starts_with("Could not read d.sql from zip: ")) << summary.error();
    EXPECT_EQ(imported_files(), std::set<std::string>());
  }
  write_file(dir_ / "broken.zip", "PK not really");
  EXPECT_TRUE(import_sql_dump((dir_ / "broken.zip").string()).error().starts_with("Invalid zip: "));
}

// --- the connect command ----------------------------------------------------

using DumpConnectTest = testing::ActionsTest;

TEST_F(DumpConnectTest, ConnectOpensTheImportAndNamesItAfterTheDump) {
  std::string dump = temp_path("shop.sql");
  // Two statements run, the insert into missing fails and the SET is skipped, which gives the 2, 1
  // and 1 of the note checked below.
  write_file(dump, "CREATE TABLE a (x int);\nINSERT INTO a VALUES (1);\nINSERT INTO missing VALUES (1);\nSET x=1;");
  ConnectionConfig config;
  // The engine name is given in mixed case here and as "sql" further down; both lead to the
  // import, and the connection that results is a plain sqlite one.
  config.engine = "SQLFile";
  config.name = "sqlfile connection";
  config.path = dump;
  auto status = connection_connect(*state_, config, true);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["engine"], "sqlite");
  EXPECT_TRUE(std::regex_match((*status)["path"].get<std::string>(), std::regex("shop_[0-9a-f]{8}\\.db")));
  EXPECT_EQ((*status)["import_note"],
            "Imported 1 table(s) from SQL dump (2 statement(s) ok, 1 skipped, 1 failed). First error: no such "
            "table: missing");
  // The note belongs to the reply of the connect call. A status request made afterwards no longer
  // carries it.
  EXPECT_TRUE(connection_status(*state_)["import_note"].is_null());
  ASSERT_FALSE(state_->store.connections.empty());
  EXPECT_EQ(state_->store.connections.front().name, "shop (imported)");
  EXPECT_EQ(state_->store.connections.front().engine, "sqlite");

  // A dump without failures, whose note ends after the counts and names no first error.
  write_file(dump, "CREATE TABLE a (x int);");
  config.engine = "sql";
  config.name = "My data";
  auto clean = connection_connect(*state_, config, false);
  ASSERT_TRUE(clean.ok()) << clean.error();
  EXPECT_EQ((*clean)["import_note"], "Imported 1 table(s) from SQL dump (1 statement(s) ok, 0 skipped, 0 failed).");

  // A blank path gets the same message as a path that does not exist, and the failures of the
  // import itself, such as an empty file, come through the connect command with their text
  // unchanged.
  config.path = " ";
  EXPECT_EQ(connection_connect(*state_, config, false).error(), "Choose a .sql or .zip file to import.");
  write_file(dump, "");
  config.path = dump;
  EXPECT_EQ(connection_connect(*state_, config, false).error(), "SQL file is empty.");
}

// --- dumps made by mariadb-dump ------------------------------------------------

// A client of the test servers that has not ended after this long is stuck;
// it is ended, and the test fails on its status.
const std::string kClientBound = "timeout 300 ";

// Runs a shell command with the test server's password in the environment
// (never on the command line); answers its standard output.
std::string run_with_password(const ConnectionConfig& server, const std::string& command) {
  // The child process copies the environment when popen starts it, so the variable has to be set
  // before that call. It is removed again once the client has ended.
  setenv("MYSQL_PWD", server.password.c_str(), 1);
  std::string output;
  std::FILE* pipe = popen((kClientBound + command).c_str(), "r");
  if (!pipe) return output;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // pclose waits for the client and returns its exit status. The timeout command ends with a
  // nonzero status when it had to stop a client, so a stuck one fails here like one that reports
  // an error.
  int code = pclose(pipe);
  unsetenv("MYSQL_PWD");
  EXPECT_EQ(code, 0) << command;
  return output;
}

// The MariaDB clients accept --no-defaults only as their first option, so this text has to follow
// directly after the program's name. It keeps option files on the host from changing the result.
// The password is left out on purpose.
std::string client_options(const ConnectionConfig& server) {
  return "--no-defaults -h" + server.host + " -P" + std::to_string(server.port) + " -u" + server.user;
}

// The values are chosen to look like syntax: semicolons, comment marks, KEY and COMMENT clauses
// and quotes inside texts, with commas and quotes inside enum members. The bin table holds each
// byte from 00 to FF once, and big holds 20000 rows, in which every seventh label carries a quote
// and a semicolon. The raw literal passes the backslashes to the server as written.
const char* kServerSchema = R"SQL(
CREATE TABLE parent (
  id int unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name varchar(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL COMMENT 'it''s, KEY (x)',
  kind enum('a','b,c','d''e') DEFAULT 'a',
  tags set('x','y','z'),
  doc json,
  created timestamp NOT NULL DEFAULT current_timestamp() ON UPDATE current_timestamp(),
  price decimal(10,2) unsigned zerofill,
  UNIQUE KEY uname (name(20)),
  KEY ikind (kind)
) ENGINE=InnoDB COMMENT='parent, table';
INSERT INTO parent (name, kind, tags, doc, created, price) VALUES
  ('semi;colon -- # /* x */', 'b,c', 'x,z', '{"a": [1, "q\\"s"]}', '2024-01-02 03:04:05', 12.5),
  ('quote''s \\ back\nline	tab', 'd''e', '', NULL, '2024-02-03 04:05:06', NULL),
  ('unsigned, KEY (k) COMMENT ''c'' ENGINE=x', 'a', 'y', '[]', '2024-03-04 05:06:07', 0.01),
  ('café 😀 中', NULL, NULL, '{}', '2024-04-05 06:07:08', 99999999.99);
CREATE TABLE child (
  id int PRIMARY KEY,
  parent_id int unsigned,
  note text,
  CONSTRAINT fk_parent FOREIGN KEY (parent_id) REFERENCES parent (id) ON DELETE SET NULL ON UPDATE CASCADE
) ENGINE=InnoDB;
INSERT INTO child VALUES (1, 1, 'first'), (2, NULL, ''), (3, 4, 'x');
CREATE TABLE bin (id int PRIMARY KEY, data blob, small varbinary(8));
INSERT INTO bin VALUES (1, UNHEX(CONCAT(
  '000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F',
  '303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F',
  '606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F',
  '909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF',
  'C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF',
  'F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF')), UNHEX('00')), (2, '', NULL), (3, NULL, 'ok');
CREATE TABLE legacy (id int PRIMARY KEY, t varchar(50)) ENGINE=MyISAM DEFAULT CHARSET=latin1;
INSERT INTO legacy VALUES (1, 'café naïve'), (2, 'plain');
CREATE TABLE big (id int PRIMARY KEY, label varchar(40), n double);
SET SESSION max_recursive_iterations = 100000;
INSERT INTO big WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 20000)
  SELECT n, CONCAT('row ', n, IF(n % 7 = 0, ' it''s; here', '')), n / 8 FROM s;
CREATE VIEW parent_names AS SELECT id, name FROM parent WHERE kind <> 'd''e';
)SQL";

// Five tables and one view. Each has an id column, by which both sides are sorted when they are
// compared.
const char* kServerTables[] = {"parent", "child", "bin", "legacy", "big", "parent_names"};

// Shares one server and one filled database among its tests, since creating the 20000 rows for
// each test would be slow. The configuration may be absent, so a test has to pass
// QB_REQUIRE_SERVER before it uses the server.
class MariadbDumpTest : public DumpImportTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::TestServer(test::mysql_test_server());
    // Without a configured server there is nothing to set up. The teardown checks the same
    // condition before it drops the database.
    if (!server_->config) return;
    database_ = test::unique_database_name();
    const ConnectionConfig& config = *server_->config;
    run_with_password(config, "mariadb " + client_options(config) + " -e 'CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4'");
    std::string script = "/tmp/" + database_ + ".sql";
    // The schema goes to the client as a file on its standard input, because its quotes and
    // backslashes would not survive inside a quoted shell argument. The client's character set is
    // given as utf8mb4 so that the accented letters and the emoji arrive as the characters they
    // are.
    write_file(script, kServerSchema);
    run_with_password(config, "mariadb " + client_options(config) + " --default-character-set=utf8mb4 " + database_ +
                                  " < " + script);
    fs::remove(script);
  }
  static void TearDownTestSuite() {
    if (server_->config) {
      run_with_password(*server_->config,
                        "mariadb " + client_options(*server_->config) + " -e 'DROP DATABASE " + database_ + "'");
    }
    delete server_;
  }

  // Takes the dump from the client's standard output and then writes the file, so the exit status
  // is checked by run_with_password before the text is imported.
  std::string dump_with(const std::string& options) {
    return dump_file("server.sql", run_with_password(*server_->config, "mariadb-dump " +
                                                                           client_options(*server_->config) + " " +
                                                                           options + " " + database_));
  }

  // Every value of a table or view as the server sends it, in key order.
  std::vector<std::vector<std::optional<std::string>>> server_rows(const std::string& table) {
    const ConnectionConfig& config = *server_->config;
    MYSQL* mysql = mysql_init(nullptr);
    // The character set has to be chosen before the connection is made, so that texts arrive as
    // UTF-8 and can be compared byte for byte with the imported ones.
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!mysql_real_connect(mysql, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                            database_.c_str(), config.port, nullptr, 0)) {
      ADD_FAILURE() << mysql_error(mysql);
      mysql_close(mysql);
      return rows;
    }
    // The server converts timestamps to the session's time zone, while mariadb-dump writes them in
    // UTC by default. Without this line the created column would differ on a server in another
    // zone.
    mysql_query(mysql, "SET time_zone = '+00:00'");
    std::string sql = "SELECT * FROM " + table + " ORDER BY id";
    if (mysql_query(mysql, sql.c_str()) == 0) {
      MYSQL_RES* result = mysql_store_result(mysql);
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // The lengths are needed because the bin table holds zero bytes, at which a plain C string
        // would end. A null pointer stands for NULL and is kept apart from an empty value.
        unsigned long* lengths = mysql_fetch_lengths(result);
        std::vector<std::optional<std::string>> values;
        for (unsigned column = 0; column < mysql_num_fields(result); ++column) {
          if (row[column] == nullptr) {
            values.push_back(std::nullopt);
          } else {
            values.push_back(std::string(row[column], lengths[column]));
          }
        }
        rows.push_back(values);
      }
      mysql_free_result(result);
    } else {
      ADD_FAILURE() << mysql_error(mysql);
    }
    mysql_close(mysql);
    return rows;
  }

  static test::TestServer* server_;
  static std::string database_;
};
test::TestServer* MariadbDumpTest::server_ = nullptr;
std::string MariadbDumpTest::database_;

// Numbers may come back in another notation (12.50 as 12.5, 0012.50 for
// zerofill); everything else must be the same bytes.
bool same_value(const std::optional<std::string>& server, const std::optional<std::string>& imported) {
  // A null matches only another null, never an empty text.
  if (!server || !imported) return server.has_value() == imported.has_value();
  if (*server == *imported) return true;
  char* server_end = nullptr;
  char* imported_end = nullptr;
  double left = std::strtod(server->c_str(), &server_end);
  double right = std::strtod(imported->c_str(), &imported_end);
  // The numeric comparison counts only if both texts are read to their end, so "12.50" equals
  // "12.5" while "12a" equals no number. Empty texts are excluded because strtod reads them as 0
  // and stops at their end, which would make "" equal to "0".
  return !server->empty() && !imported->empty() && *server_end == '\0' && *imported_end == '\0' && left == right;
}

TEST_F(MariadbDumpTest, CleanDumpsImportWithEveryValueEqual) {
  QB_REQUIRE_SERVER(*server_);
  // Binary values are written as quoted text or as hexadecimal, and rows as one long INSERT or one
  // INSERT each. The four combinations take different ways through the splitter and the rewrite
  // and must give the same data.
  for (const std::string options : {"", "--hex-blob", "--skip-extended-insert", "--hex-blob --skip-extended-insert"}) {
    SCOPED_TRACE("mariadb-dump " + options);
    auto summary = import_sql_dump(dump_with(options));
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->failed, 0u) << summary->first_error.value_or("");
    // The view is imported as well but is not counted as a table, hence 5 for the six names
    // compared below.
    EXPECT_EQ(summary->tables, 5);
    for (const char* table : kServerTables) {
      auto expected = server_rows(table);
      auto imported = sqlite_rows(summary->db_path, "SELECT * FROM \"" + std::string(table) + "\" ORDER BY id");
      // The counts must match before the loops start, since they index both sides by the expected
      // rows and columns.
      ASSERT_EQ(imported.size(), expected.size()) << table;
      for (std::size_t row = 0; row < expected.size(); ++row) {
        ASSERT_EQ(imported[row].size(), expected[row].size()) << table;
        for (std::size_t column = 0; column < expected[row].size(); ++column) {
          EXPECT_TRUE(same_value(expected[row][column], imported[row][column]))
              << table << " row " << row << " column " << column << ": server "
              << expected[row][column].value_or("NULL") << ", imported " << imported[row][column].value_or("NULL");
        }
      }
    }
    // The JSON check lets NULL through, as MySQL's does.
    auto check = sqlite_rows(summary->db_path, "SELECT sql FROM sqlite_master WHERE name = 'parent'");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_NE(check[0][0]->find("IS NULL OR json_valid"), std::string::npos) << *check[0][0];
    fs::remove_all(imports_);
  }
}

// One string literal as a dump writes it, and the bytes MariaDB stores for it.
struct EscapeCase {
  const char* literal;
  std::string bytes;
};

// Writes bytes in the form that hex() has in SQLite and HEX() on the server, so values with zero
// bytes or quotes can be compared as plain text. The loop reads unsigned bytes; a negative char
// would give a wrong index after the shift.
std::string hex_upper(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

TEST_F(MariadbDumpTest, EveryEscapeOfAStringLiteralDecodesToTheBytesTheServerStores) {
  // Backslashes before % and _ stay in the value, because MySQL keeps them for LIKE patterns. A
  // backslash before a letter without a meaning is dropped, so \x\y\a gives xya. \Z stands for the
  // byte 1A, and a doubled quote inside its own kind of quotes gives one quote.
  const std::vector<EscapeCase> cases = {
      {R"('q\bq\%q\_q')", "q\bq\\%q\\_q"},
      {R"("dq\nshort")", "dq\nshort"},
      {R"('\0')", "\0"s},
      {R"('\Z')", "\x1A"},
      {R"('\t\r\n')", "\t\r\n"},
      {R"('\\')", "\\"},
      {R"('\'')", "'"},
      {R"('\"')", "\""},
      {R"('a''b')", "a'b"},
      {R"('\x\y\a')", "xya"},
      {"'\\\xC3\xA9'", "\xC3\xA9"},
      {R"("\"")", "\""},
      {R"("a""b")", "a\"b"},
      {R"("it's \'q\'")", "it's 'q'"},
      {R"("\b\%\_\0\Z\\")", "\b\\%\\_\0\x1A\\"s},
      {R"('%_')", "%_"},
  };
  // Each literal also long enough that the import binds it instead of
  // leaving it in the statement's text.
  const std::string padding(kBoundLiteralBytes, 'p');
  std::string dump = "CREATE TABLE e (id int PRIMARY KEY, v longblob);\n";
  std::vector<std::string> inserts;
  std::vector<std::string> expected;
  for (const EscapeCase& item : cases) {
    std::string literal = item.literal;
    for (bool is_long : {false, true}) {
      // The padding goes in right after the opening quote, so 'a''b' becomes 'ppp...a''b' and the
      // escape still has to be decoded, now at the end of a long literal.
      std::string text = is_long ? literal.substr(0, 1) + padding + literal.substr(1) : literal;
      // The ids count up from 1 in the order of insertion, so row n of a query sorted by id
      // belongs to inserts[n] and expected[n]. The 16 cases give 32 rows, short and long in turn.
      inserts.push_back("INSERT INTO e VALUES (" + std::to_string(inserts.size() + 1) + ", " + text + ")");
      expected.push_back(hex_upper(is_long ? padding + item.bytes : item.bytes));
    }
  }
  for (const std::string& insert : inserts) dump += insert + ";\n";

  // This half needs no server and comes before QB_REQUIRE_SERVER, so the decoding by the import is
  // checked even where no server is configured.
  auto summary = import_sql_dump(dump_file("escapes.sql", dump));
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->failed, 0u) << summary->first_error.value_or("");
  auto imported = sqlite_rows(summary->db_path, "SELECT hex(v) FROM e ORDER BY id");
  ASSERT_EQ(imported.size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(imported[row][0].value_or("NULL"), expected[row]) << inserts[row].substr(0, 80);
  }

  // The same statements on the server itself, read as the dump reads them.
  QB_REQUIRE_SERVER(*server_);
  const ConnectionConfig& config = *server_->config;
  MYSQL* mysql = mysql_init(nullptr);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  ASSERT_TRUE(mysql_real_connect(mysql, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                                 database_.c_str(), config.port, nullptr, 0))
      << mysql_error(mysql);
  // This is the mode that mariadb-dump sets at the head of a dump. It leaves out ANSI_QUOTES and
  // NO_BACKSLASH_ESCAPES, either of which would make the server read these literals differently.
  // The temporary table disappears with the connection and leaves the shared database as it was.
  std::vector<std::string> setup = {"SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'",
                                    "CREATE TEMPORARY TABLE e (id int PRIMARY KEY, v longblob)"};
  setup.insert(setup.end(), inserts.begin(), inserts.end());
  for (const std::string& sql : setup) {
    ASSERT_EQ(mysql_real_query(mysql, sql.data(), sql.size()), 0) << sql.substr(0, 80) << ": " << mysql_error(mysql);
  }
  ASSERT_EQ(mysql_query(mysql, "SELECT HEX(v) FROM e ORDER BY id"), 0) << mysql_error(mysql);
  MYSQL_RES* result = mysql_store_result(mysql);
  std::size_t row = 0;
  while (MYSQL_ROW values = mysql_fetch_row(result)) {
    // Guards the index into expected, and the count after the loop catches a result with too few
    // rows.
    ASSERT_LT(row, expected.size());
    EXPECT_EQ(std::string(values[0]), expected[row]) << "server: " << inserts[row].substr(0, 80);
    ++row;
  }
  EXPECT_EQ(row, expected.size());
  mysql_free_result(result);
  mysql_close(mysql);
}

// pg_dump writes another dialect; the import must neither crash nor claim a
// success it did not have.
TEST_F(DumpImportTest, PgDumpWithInsertsEndsWithTheImportsOwnTexts) {
  test::TestServer server = test::pg_test_server();
  QB_REQUIRE_SERVER(server);
  const ConnectionConfig& config = *server.config;
  // psql and pg_dump both read the password from this variable, so it stays set until the second
  // of them has ended.
  setenv("PGPASSWORD", config.password.c_str(), 1);
  std::string target = "-h " + config.host + " -p " + std::to_string(config.port) + " -U " + config.user + " " +
                       config.database;
  std::string schema = (dir_ / "pg.sql").string();
  // The table is dropped first if it exists, so the test can run again on the same database. Its
  // one row has a quote and a semicolon in the text and a zero byte in the binary column.
  write_file(schema, "SET client_min_messages = warning; DROP TABLE IF EXISTS dump_probe; CREATE TABLE dump_probe (id serial PRIMARY KEY, "
                     "name text, data bytea); INSERT INTO dump_probe (name, data) VALUES ('it''s; x', '\\x00ff');");
  // By default psql goes on after a failed statement and still ends with status 0. ON_ERROR_STOP
  // turns such a failure into a nonzero status, and -X keeps a personal startup file out of the
  // run.
  ASSERT_EQ(std::system((kClientBound + "psql -X -q -v ON_ERROR_STOP=1 " + target + " -f " + schema + " >/dev/null").c_str()), 0);
  std::string dump = (dir_ / "pg_dump.sql").string();
  ASSERT_EQ(std::system((kClientBound + "pg_dump --inserts -t dump_probe " + target + " > " + dump).c_str()), 0);
  unsetenv("PGPASSWORD");
  auto summary = import_sql_dump(dump);
  // Either outcome is accepted, since it depends on how much of the dump SQLite understands. A
  // success must have made a table, and a failure must carry one of the import's own messages and
  // leave no file.
  if (summary) {
    EXPECT_GT(summary->tables, 0);
  } else {
    EXPECT_TRUE(summary.error().starts_with("Import produced no tables (") ||
                summary.error().starts_with("Import failed \u2014 none of the statements ran."))
        << summary.error();
    EXPECT_EQ(imported_files(), std::set<std::string>());
  }
}

// Every value of a query with its storage class, exactly: a real number as
// its bits, a text or blob as its bytes.
std::vector<std::string> typed_values(const std::string& path, const std::string& sql) {
  // Unlike sqlite_rows, this keeps the storage class in the result, so the integer 12 and the text
  // '12' do not compare as equal.
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::vector<std::string> values;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        switch (sqlite3_column_type(statement, column)) {
          case SQLITE_NULL: row += " null"; break;
          case SQLITE_INTEGER: row += " int " + std::to_string(sqlite3_column_int64(statement, column)); break;
          case SQLITE_FLOAT: {
            double number = sqlite3_column_double(statement, column);
            std::uint64_t bits = 0;
            // Copies the number's bits unchanged, so that the comparison is exact: 0.0 shows as
            // 0000000000000000 and -0.0 as 8000000000000000, although the two are equal as
            // numbers.
            std::memcpy(&bits, &number, sizeof bits);
            char text[64];
            std::snprintf(text, sizeof text, " real %.17g (%016llx)", number, static_cast<unsigned long long>(bits));
            row += text;
            break;
          }
          default: {
            const bool text = sqlite3_column_type(statement, column) == SQLITE_TEXT;
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            row += (text ? " text '" : " blob '") +
                   std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, column)) + "'";
          }
        }
      }
      values.push_back(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return values;
}

// The dump's statements, rewritten, each run as text on a new file in one
// transaction, as the sqlite3 shell would run them: the count of failures
// and the first one's message.
std::pair<std::uint64_t, std::string> run_as_text(const std::string& dump, const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; BEGIN", nullptr, nullptr,
               nullptr);
  std::uint64_t failed = 0;
  std::string first_error;
  // Uses the same splitter, skip rule and rewrite as the import, so a difference between the two
  // databases points to the way the statements are run, not to how they are read.
  auto statements = split_sql_statements(dump);
  EXPECT_TRUE(statements.ok());
  for (const std::string& statement : statements.ok() ? *statements : std::vector<std::string>()) {
    if (is_skipped_dump_statement(statement)) continue;
    char* message = nullptr;
    if (sqlite3_exec(db, (rewrite_mysql_statement(statement) + ";").c_str(), nullptr, nullptr, &message) !=
        SQLITE_OK) {
      // Counts every failure but keeps the message of the first, which is what the import's
      // summary reports as well.
      if (failed++ == 0) first_error = message ? message : "";
    }
    sqlite3_free(message);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return {failed, first_error};
}

// Rows of literals run with their values bound; every value must be stored
// as SQLite stores the literal itself, in columns of every affinity, and a
// row that fails must fail with the literal statement's message. The table
// changing under the rows, and a table made anew with other columns, must
// not matter either.
TEST_F(DumpImportTest, RowsOfLiteralsAreStoredAsTheirStatementsTextStoresThem) {
  // The integers go up to both ends of the 64-bit range and one step past the upper end, and the
  // reals include overflow to infinity, a subnormal and both zeros. The last entries, such as
  // TRUE, 1+1 and a concatenation, are expressions and not plain literals, and their results must
  // match all the same.
  const std::vector<std::string> literals = {
      "0", "-0", "+7", "007", "123456789012345678", "-123456789012345678", "9223372036854775807",
      "-9223372036854775808", "9223372036854775808", "99999999999999999999", "1.5", "-1.5", ".5", "5.", "+1e5",
      "1E-5", "-2.5e+3", "0.0", "-0.0", "-0e1", "1e400", "-1e400", "0.1", "-0.1", "2.2250738585072014e-308",
      "4.9e-324", "123456789012345678901234567890.5", "0.30000000000000004", "NULL", "null", "''", "'it''s'",
      "'h\xC3\xA9 \\r\\n'", "'12'", "' 12 '", "'1.50'", "'-0.0'", "'1e400'", "X''", "X'00ff'", "0xABCDEF",
      "_binary 'ab'", "'a\\0b'", "TRUE", "1+1", "'a' || 'b'"};
  std::string dump =
      "CREATE TABLE `t` (`id` int NOT NULL, `i` INTEGER, `r` REAL, `n` NUMERIC, `s` TEXT, `b` BLOB, `v`, "
      "PRIMARY KEY (`id`));\n"
      "CREATE INDEX `t_s` ON `t` (`s`(10));\n";
  int id = 0;
  for (const std::string& literal : literals) {
    // Each literal makes two rows. The first puts it in all six columns after the id, so the
    // literal 0 gives "1,0,0,0,0,0,0". The second has no column list, takes the id plus 1000, and
    // puts the literal in the INTEGER column with nulls after it.
    std::string row = std::to_string(++id);
    for (int column = 0; column < 6; ++column) row += "," + literal;
    dump += "INSERT INTO `t` (`id`,`i`,`r`,`n`,`s`,`b`,`v`) VALUES (" + row + ");\n";
    dump += "INSERT INTO `t` VALUES (" + std::to_string(1000 + id) + "," + literal + ",NULL,NULL,NULL,NULL,NULL);\n";
  }
  // Table u is made again with its columns swapped, so a column order remembered from the first
  // one would put values in the wrong place. In the new table the second 'x' is ignored without a
  // failure, '2.0' and 7 are stored as 2.0 and '7', and REPLACE overrides the IGNORE and leaves
  // 3.0 beside 'x'.
  dump +=
      // Failures: a taken key, a missing table, a row of the wrong length.
      "INSERT INTO `t` (`id`,`i`,`r`,`n`,`s`,`b`,`v`) VALUES (1,1,1,1,1,1,1);\n"
      "INSERT INTO `nope` (`a`) VALUES (1);\n"
      "INSERT INTO `t` (`id`,`i`) VALUES (500,1,2);\n"
      // The table changes under a column list the import has seen.
      "CREATE INDEX `t_i` ON `t` (`i`);\n"
      "ALTER TABLE `t` ADD COLUMN `w` TEXT;\n"
      "INSERT INTO `t` (`id`,`i`,`r`,`n`,`s`,`b`,`v`) VALUES (600,'6','6','6',6,6,6);\n"
      "CREATE TABLE `u` (`a` int, `b` text);\n"
      "INSERT INTO `u` (`a`,`b`) VALUES (1,'x');\n"
      "DROP TABLE `u`;\n"
      "CREATE TABLE `u` (`b` text, `a` real, UNIQUE (`b`) ON CONFLICT IGNORE);\n"
      "INSERT INTO `u` (`a`,`b`) VALUES (1,'x');\n"
      "INSERT INTO `u` (`a`,`b`) VALUES (2,'x');\n"
      "INSERT INTO `u` (`a`,`b`) VALUES ('2.0', 7);\n"
      "REPLACE INTO `u` (`a`,`b`) VALUES (3,'x');\n";
  auto summary = import_sql_dump(dump_file("literals.sql", dump));
  ASSERT_TRUE(summary.ok()) << summary.error();
  const std::string reference = (dir_ / "reference.db").string();
  auto [failed, first_error] = run_as_text(dump, reference);
  EXPECT_EQ(summary->failed, failed);
  EXPECT_EQ(summary->first_error.value_or(""), first_error);
  // The three intended failures are the taken key 1, the missing table and the row with three
  // values for two columns. A fixed number is needed too, because two equal counts could both be
  // wrong.
  EXPECT_EQ(failed, 3u);
  // The third query compares the schemas, so tables and indexes must carry the same SQL text in
  // both files.
  for (const char* query : {"SELECT * FROM t ORDER BY id", "SELECT * FROM u ORDER BY rowid",
                            "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"}) {
    SCOPED_TRACE(query);
    auto imported = typed_values(summary->db_path, query);
    auto expected = typed_values(reference, query);
    ASSERT_EQ(imported.size(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) EXPECT_EQ(imported[row], expected[row]) << row;
  }
  // The index with MySQL's prefix length is made too.
  EXPECT_EQ(sqlite_rows(summary->db_path, "SELECT name FROM sqlite_master WHERE name = 't_s'").size(), 1u);
}

TEST(LongLiterals, OnlyLongLiteralsOfAnInsertAreBound) {
  const std::string long_text(20, 'x');
  // Twenty hexadecimal digits that stand for ten bytes. With the limit of 16 used below the
  // literal is still bound, so it is the written digits that are measured and not the decoded
  // bytes.
  const std::string hex = "00FF" + std::string(16, 'a');
  auto bound = bind_long_literals("INSERT INTO \"a'b\" VALUES ('" + long_text + "', 'it''s " + long_text +
                                      "', 'short', X'" + hex + "', x'0Z" + long_text + "')",
                                  16);
  ASSERT_TRUE(bound.has_value());
  // The apostrophe inside the double-quoted name does not open a literal, and 'short' stays in the
  // text. The bound values are numbered from ?1 in order of appearance. x'0Z...' is not valid
  // hexadecimal and is left for SQLite to judge.
  EXPECT_EQ(bound->sql, "INSERT INTO \"a'b\" VALUES (?1, ?2, 'short', ?3, x'0Z" + long_text + "')");
  // The flag is true for a value that came from a hexadecimal literal and must be bound as a blob.
  // Texts are stored decoded, so the doubled quote in the second one is a single quote here.
  const std::vector<BoundValue> values = {
      {long_text, false}, {"it's " + long_text, false}, {std::string("\x00\xFF", 2) + std::string(8, '\xAA'), true}};
  EXPECT_EQ(bound->values, values);
  // No result means that the statement should run as it is: it is not an INSERT, it already has a
  // placeholder that the new numbers could collide with, or it has no literal long enough.
  EXPECT_FALSE(bind_long_literals("CREATE TABLE t (v TEXT DEFAULT '" + long_text + "')", 16));
  EXPECT_FALSE(bind_long_literals("INSERT INTO t VALUES ('" + long_text + "', ?)", 16));
  EXPECT_FALSE(bind_long_literals("INSERT INTO t VALUES ('short')", 16));
}

// One long statement is held about twice at most, while it is read, while
// it is rewritten and while SQLite writes its row, not once per stage.
TEST_F(DumpImportTest, ALongStatementIsHeldAboutTwice) {
  if (!test::reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  // 64 MiB, so large that the value outweighs all other memory used by the import. The bound
  // checked at the end is twice this plus a quarter, 144 MiB, which leaves no room for a third
  // copy.
  constexpr std::size_t kValueBytes = std::size_t{64} << 20;
  std::string dump = "CREATE TABLE big (v TEXT);\nINSERT INTO `big` VALUES ('";
  dump.append(kValueBytes, 'x');
  dump += "');\n";
  std::string path = dump_file("big.sql", dump);
  // Assigning a new string gives the large buffer back before the measurement starts; clear()
  // would be free to keep it.
  dump = std::string();
  // Starts as a failure, since the real result is assigned inside the measured function and has to
  // outlive it.
  Result<DumpImportSummary> summary = fail("not run");
  std::size_t growth = test::peak_growth([&] { summary = import_sql_dump(path); });
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->ok, 2u);
  EXPECT_LT(growth, 2 * kValueBytes + (kValueBytes >> 2)) << growth;
}

}  // namespace
}  // namespace qb
