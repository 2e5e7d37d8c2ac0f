// Real-shaped SQLite files, made here the way web frameworks and dump imports
// make them, through every table action a user reaches: the list, the
// structure, browsing with search and sort, export, the column pickers and a
// cell edit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "support/actions_fixture.h"
#include "support/data_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// One real-shaped file: its schema and rows, and the table whose every
// action is tried, with the column it is sorted by (ascending, the first
// row's value given as compact JSON), a search term and the rows it finds,
// and the column a cell edit changes in the row with id 1.
struct MadeFile {
  std::string shape;
  std::string schema;
  std::string table;
  std::string sort_column;
  std::string first_sorted;
  std::string search;
  std::int64_t found;
  std::string edit_column;
  std::string edit_value;
  std::size_t index_count;
};

const std::vector<MadeFile> kMadeFiles = {
    {"a Django model with a JSONField, as its migrations write it",
     "CREATE TABLE \"app_item\" (\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" varchar(50) NOT NULL, "
     "\"data\" text NULL CHECK ((JSON_VALID(\"data\") OR \"data\" IS NULL)));"
     "INSERT INTO app_item (name, data) VALUES ('lamp', '{\"kind\": \"light\", \"watts\": 40}'), "
     "('desk', '{\"kind\": \"furniture\"}'), ('note', NULL);"
     "CREATE VIEW app_item_kinds AS SELECT id, json_extract(data, '$.kind') AS kind FROM app_item;",
     "app_item", "name", "\"desk\"", "furniture", 1, "data", "{\"kind\": \"lamp\"}", 0},
    {"an index on a JSON path",
     "CREATE TABLE event (id INTEGER PRIMARY KEY, payload TEXT NOT NULL CHECK (json_valid(payload)));"
     "CREATE INDEX event_type ON event (json_extract(payload, '$.type'));"
     "INSERT INTO event VALUES (1, '{\"type\": \"open\"}'), (2, '{\"type\": \"close\"}');",
     "event", "payload", "\"{\\\"type\\\": \\\"close\\\"}\"", "open", 1, "payload", "{\"type\": \"ping\"}", 1},
    {"an index on an expression and a column",
     "CREATE TABLE person (id INTEGER PRIMARY KEY, email TEXT);"
     "CREATE UNIQUE INDEX person_email ON person (lower(email), id);"
     "INSERT INTO person VALUES (1, 'B@example.org'), (2, 'a@example.org');",
     "person", "email", "\"B@example.org\"", "example", 2, "email", "c@example.org", 1},
    {"a generated column over JSON",
     "CREATE TABLE gadget (id INTEGER PRIMARY KEY, details TEXT, "
     "kind TEXT GENERATED ALWAYS AS (json_extract(details, '$.kind')) VIRTUAL);"
     "INSERT INTO gadget (id, details) VALUES (1, '{\"kind\": \"clock\"}'), (2, '{\"kind\": \"bell\"}');",
     "gadget", "kind", "\"bell\"", "clock", 1, "details", "{\"kind\": \"watch\"}", 0},
    {"dotted table and column names",
     "CREATE TABLE \"sales.2024\" (id INTEGER PRIMARY KEY, \"price.usd\" REAL, item TEXT);"
     "INSERT INTO \"sales.2024\" VALUES (1, 3.5, 'pen'), (2, 1.25, 'ink');",
     "sales.2024", "price.usd", "1.25", "pen", 1, "price.usd", "4", 0},
};

class RealFilesTest : public testing::ActionsTest {
 protected:
  // Writes a file with a connection of SQLite's own defaults, closes it and
  // connects the state to it, as a user opens a file some program made.
  void open_made_file(const std::string& path, const std::string& schema) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int code = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &message);
    std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << error;
    connect_sqlite(path);
  }

  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    const Json list = data_of("tables_list");
    for (const Json& table : list["tables"]) names.push_back(table["name"]);
    return names;
  }
};

TEST_F(RealFilesTest, EveryActionOnRealShapedFiles) {
  int file_number = 0;
  for (const MadeFile& file : kMadeFiles) {
    SCOPED_TRACE(file.shape);
    open_made_file(temp_path("made" + std::to_string(++file_number) + ".db"), file.schema);
    if (HasFatalFailure()) return;
    set_edit_mode(false);
    EXPECT_EQ(listed_names(), std::vector<std::string>{file.table});

    Json structure = data_of("table_structure", {{"table", file.table}});
    EXPECT_FALSE(structure["columns"].empty());
    std::size_t indexes = 0;
    for (const Json& index : structure["indexes"]) indexes += index["name"] != "PRIMARY" ? 1 : 0;
    EXPECT_EQ(indexes, file.index_count) << structure["indexes"].dump();

    Json sorted = data_of("table_browse", {{"table", file.table}, {"order_by", file.sort_column}});
    ASSERT_FALSE(sorted["rows"].empty());
    EXPECT_EQ(sorted["rows"][0][file.sort_column].dump(), file.first_sorted);
    EXPECT_EQ(data_of("table_browse", {{"table", file.table}, {"search", file.search}})["total"], file.found);
    EXPECT_EQ(data_of("table_export", {{"table", file.table}})["row_count"], sorted["rows"].size());
    Json values = data_of("column_values", {{"table", file.table}, {"column", file.sort_column}});
    EXPECT_EQ(values["values"].size(), sorted["rows"].size());

    set_edit_mode(true);
    Json edited = data_of("cell_update", {{"table", file.table}, {"column", file.edit_column},
                                          {"value", file.edit_value}, {"pk", R"({"id": 1})"}});
    EXPECT_EQ(edited["affected_rows"], 1);
  }
}

// The views and constraints of such a file work as its program meant them.
TEST_F(RealFilesTest, JsonViewsAndConstraintsHold) {
  open_made_file(db_path_, kMadeFiles[0].schema);
  Json kinds = data_of("sql_run", {{"sql", "SELECT kind FROM app_item_kinds ORDER BY id"}});
  ASSERT_EQ(kinds["rows"].size(), 3u);
  EXPECT_EQ(kinds["rows"][0]["kind"], "light");

  set_edit_mode(true);
  EXPECT_NE(rejection("cell_update", {{"table", "app_item"}, {"column", "data"}, {"value", "not json"},
                                      {"pk", R"({"id": 1})"}})
                .find("CHECK constraint failed"),
            std::string::npos);
}

// An index on an expression shows the expression as CREATE INDEX wrote it.
TEST_F(RealFilesTest, ExpressionIndexesShowTheirExpressions) {
  open_made_file(db_path_, kMadeFiles[1].schema + kMadeFiles[2].schema);
  Json event = data_of("table_structure", {{"table", "event"}});
  ASSERT_EQ(event["indexes"].size(), 2u);
  EXPECT_EQ(event["indexes"][1]["columns"][0]["column"], "json_extract(payload, '$.type')");
  Json person = data_of("table_structure", {{"table", "person"}});
  ASSERT_EQ(person["indexes"].size(), 2u);
  EXPECT_EQ(person["indexes"][1]["name"], "person_email");
  EXPECT_EQ(person["indexes"][1]["unique"], true);
  EXPECT_EQ(person["indexes"][1]["columns"][0]["column"], "lower(email)");
  EXPECT_EQ(person["indexes"][1]["columns"][1]["column"], "id");
}

// MariaDB writes a JSON column as longtext with a json_valid CHECK; the
// imported file keeps it and opens like any other.
TEST_F(RealFilesTest, ImportedMariadbDumpWithJsonColumnsOpens) {
  const std::string dump_path = temp_path("shop.sql");
  std::ofstream(dump_path) << "CREATE TABLE `product` (\n"
                              "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
                              "  `attrs` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL "
                              "CHECK (json_valid(`attrs`)),\n"
                              "  PRIMARY KEY (`id`)\n"
                              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
                              "INSERT INTO `product` VALUES (1,'{\"color\":\"red\"}'),(2,'{\"color\":\"blue\"}');\n";
  ConnectionConfig config;
  config.engine = "sql";
  config.path = dump_path;
  auto status = connection_connect(*state_, config, false);
  ASSERT_TRUE(status.ok()) << status.error();

  EXPECT_EQ(listed_names(), (std::vector<std::string>{"product"}));
  EXPECT_EQ(data_of("table_structure", {{"table", "product"}})["columns"].size(), 2u);
  Json page = data_of("table_browse", {{"table", "product"}, {"search", "blue"}});
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["id"], 2);
  EXPECT_EQ(data_of("table_export", {{"table", "product"}})["row_count"], 2);
}

}  // namespace
}  // namespace qb
