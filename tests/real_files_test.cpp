// Real-shaped SQLite files, made here the way web frameworks and dump imports
// make them, through every table action a user reaches: the list, the
// structure, browsing with search and sort, export, the column pickers and a
// cell edit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connection_commands.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A private data folder for the dump imports of this executable: GLib reads
// XDG_DATA_HOME once, on first use.
class PrivateDataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qb-data.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  std::string root_;
};
::testing::Environment* const kPrivateDataHome = ::testing::AddGlobalTestEnvironment(new PrivateDataHome());

// The schema of a Django model with a JSONField, as its migrations write it,
// with an index on a JSON path and one on an expression.
const char* const kDjangoSchema =
    "CREATE TABLE \"app_item\" (\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" varchar(50) NOT NULL, "
    "\"data\" text NULL CHECK ((JSON_VALID(\"data\") OR \"data\" IS NULL)));"
    "INSERT INTO app_item (name, data) VALUES ('lamp', '{\"kind\": \"light\", \"watts\": 40}'), "
    "('desk', '{\"kind\": \"furniture\"}'), ('note', NULL);"
    "CREATE INDEX \"app_item_kind\" ON \"app_item\" (json_extract(\"data\", '$.kind'));"
    "CREATE INDEX app_item_lower_name ON app_item (lower(name), id);"
    "CREATE TABLE gadget (id INTEGER PRIMARY KEY, spec TEXT, "
    "kind TEXT GENERATED ALWAYS AS (json_extract(spec, '$.kind')) VIRTUAL);"
    "INSERT INTO gadget (id, spec) VALUES (1, '{\"kind\": \"clock\"}');"
    "CREATE VIEW app_item_kinds AS SELECT id, json_extract(data, '$.kind') AS kind FROM app_item;";

class RealFilesTest : public testing::ActionsTest {
 protected:
  // Writes a file with a connection of SQLite's own defaults, closes it and
  // connects the state to it, as a user opens a file some program made.
  void open_made_file(const std::string& schema) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int code = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &message);
    std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << error;
    connect_sqlite(db_path_);
  }

  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    const Json list = data_of("tables_list");
    for (const Json& table : list["tables"]) names.push_back(table["name"]);
    return names;
  }
};

TEST_F(RealFilesTest, JsonConstraintsGeneratedColumnsAndViewsOpen) {
  open_made_file(kDjangoSchema);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"app_item", "gadget"}));

  Json structure = data_of("table_structure", {{"table", "app_item"}});
  ASSERT_EQ(structure["columns"].size(), 3u);
  EXPECT_EQ(structure["meta"]["rows"], 3);
  std::map<std::string, Json> indexes;
  for (const Json& index : structure["indexes"]) indexes[index["name"]] = index["columns"];
  ASSERT_EQ(indexes.size(), 3u) << structure["indexes"].dump();
  EXPECT_EQ(indexes["app_item_kind"][0]["column"], "json_extract(\"data\", '$.kind')");
  EXPECT_EQ(indexes["app_item_lower_name"][0]["column"], "lower(name)");
  EXPECT_EQ(indexes["app_item_lower_name"][1]["column"], "id");

  Json page = data_of("table_browse", {{"table", "app_item"}, {"order_by", "name"}, {"order", "desc"}});
  ASSERT_EQ(page["rows"].size(), 3u);
  EXPECT_EQ(page["rows"][0]["name"], "note");
  Json found = data_of("table_browse", {{"table", "app_item"}, {"search", "furniture"}});
  EXPECT_EQ(found["total"], 1);
  EXPECT_EQ(data_of("table_export", {{"table", "app_item"}})["row_count"], 3);
  EXPECT_EQ(data_of("column_values", {{"table", "app_item"}, {"column", "name"}})["values"].size(), 3u);

  Json gadget = data_of("table_browse", {{"table", "gadget"}});
  ASSERT_EQ(gadget["rows"].size(), 1u);
  EXPECT_EQ(gadget["rows"][0]["kind"], "clock");
  Json kinds = data_of("sql_run", {{"sql", "SELECT kind FROM app_item_kinds ORDER BY id"}});
  ASSERT_EQ(kinds["rows"].size(), 3u);
  EXPECT_EQ(kinds["rows"][0]["kind"], "light");

  set_edit_mode(true);
  Json edited = data_of("cell_update", {{"table", "app_item"}, {"column", "data"},
                                        {"value", "{\"kind\": \"lamp\"}"}, {"pk", R"({"id": 1})"}});
  EXPECT_EQ(edited["affected_rows"], 1);
  // The constraint holds as the file's program meant it.
  EXPECT_NE(rejection("cell_update", {{"table", "app_item"}, {"column", "data"}, {"value", "not json"},
                                           {"pk", R"({"id": 1})"}})
                .find("CHECK constraint failed"),
            std::string::npos);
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
