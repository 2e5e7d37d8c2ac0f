// The data actions on an Elasticsearch connection, through the transport the
// page uses, against the loopback stand-in: what each read shows, and that
// no write path sends anything at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/connection_commands.h"
#include "common/json_writer.h"
#include "dialects/elasticsearch_dialect.h"
#include "handlers/browse.h"
#include "handlers/dispatch.h"
#include "settings/store.h"
#include "support/actions_fixture.h"
#include "support/es_standin.h"
#include "support/peak_memory.h"
#include "support/written_export.h"

namespace qb {
namespace {

using test::EsStandin;

class EsActions : public testing::ActionsTest {
 protected:
  // 300 documents in "bench", more than one ES|QL answer may show.
  static void SetUpTestSuite() { standin_ = new EsStandin(300); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    ActionsTest::SetUp();
    ASSERT_TRUE(standin_->started()) << standin_->failure();
    auto status = connection_connect(*state_, es_config(), false);
    ASSERT_TRUE(status.ok()) << status.error();
    standin_->reset();
  }

  static ConnectionConfig es_config(const std::string& password = test::kStandinPassword) {
    ConnectionConfig config;
    config.engine = "elasticsearch";
    config.host = standin_->host();
    config.port = standin_->port();
    config.user = test::kStandinUser;
    config.password = password;
    return config;
  }

  Json browse(Json params) {
    params["table"] = params.value("table", "logs-2024");
    return data_of("table_browse", std::move(params));
  }

  static EsStandin* standin_;
};

EsStandin* EsActions::standin_ = nullptr;

TEST_F(EsActions, TableListShowsIndicesWithCountsAndSizes) {
  Json list = data_of("tables_list");
  EXPECT_EQ(list["database"], test::kStandinCluster);
  std::vector<std::string> names;
  for (const Json& table : list["tables"]) names.push_back(table["name"].get<std::string>());
  // The hidden ".security-7" index never shows.
  EXPECT_EQ(names, (std::vector<std::string>{"archive", "bench", "books", "logs-2024"}));
  const Json& logs = list["tables"][3];
  EXPECT_EQ(logs["rows"], 120);
  EXPECT_EQ(logs["rows_approx"], true);
  EXPECT_EQ(logs["comment"], "yellow/open");
  EXPECT_EQ(logs["engine"], "elasticsearch");
  EXPECT_GT(logs["size_bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(list["tables"][0]["comment"], "close");
  EXPECT_EQ(list["tables"][0]["rows"], 0);
  EXPECT_EQ(list["total_rows"], 424);
}

TEST_F(EsActions, StructureShowsFieldsNoIndexesAndTheMapping) {
  Json structure = data_of("table_structure", {{"table", "books"}});
  std::vector<std::string> fields;
  for (const Json& column : structure["columns"]) fields.push_back(column["field"].get<std::string>());
  EXPECT_EQ(fields, (std::vector<std::string>{"_id", "author", "author.born", "author.name", "tags", "title",
                                              "title.raw", "year"}));
  EXPECT_EQ(structure["columns"][6]["extra"], "multi-field");
  EXPECT_EQ(structure["indexes"], Json::array());
  EXPECT_EQ(structure["meta"]["name"], "books");
  EXPECT_EQ(structure["meta"]["rows"], 4);
  Json mapping = Json::parse(structure["create_sql"].get<std::string>());
  EXPECT_EQ(mapping["books"]["mappings"]["properties"]["year"]["type"], "integer");
  EXPECT_NE(structure["create_sql"].get<std::string>().find("\n  "), std::string::npos) << "indented";

  struct Case {
    std::string table, message;
  };
  const std::vector<Case> refused = {
      {"nope", "Elasticsearch HTTP 404 Not Found: no such index [nope]"},
      {"..", "Invalid index name."},
      {"a b", "Invalid index name."},
  };
  for (const Case& c : refused) EXPECT_EQ(rejection("table_structure", {{"table", c.table}}), c.message);
}

TEST_F(EsActions, BrowsePagesAndSearches) {
  struct Case {
    Json params;
    std::string first_id;
    std::size_t rows;
    std::int64_t total;
    bool has_more;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {{{"page", 1}, {"per_page", 50}}, "log-001", 50, 120, true, "GET /logs-2024/_search (from=0, size=50)"},
      // The second-to-last page: 100 of 120 documents seen, so more follow.
      {{{"page", 2}, {"per_page", 50}}, "log-051", 50, 120, true, "GET /logs-2024/_search (from=50, size=50)"},
      {{{"page", 3}, {"per_page", 50}}, "log-101", 20, 120, false, "GET /logs-2024/_search (from=100, size=50)"},
      {{{"page", 0}, {"per_page", 0}}, "log-001", 1, 120, true, "GET /logs-2024/_search (from=0, size=1)"},
      {{{"page", 1}, {"per_page", 999}, {"order_by", "code"}, {"order", "desc"}}, "log-001", 120, 120, false,
       "GET /logs-2024/_search (from=0, size=200)"},
      {{{"search", "  timeout  "}, {"per_page", 5}}, "log-010", 5, 12, true,
       "GET /logs-2024/_search query_string=\"timeout\" (from=0, size=5)"},
      {{{"search", "timeout"}, {"page", 2}, {"per_page", 5}}, "log-060", 5, 12, true,
       "GET /logs-2024/_search query_string=\"timeout\" (from=5, size=5)"},
      {{{"search", "timeout"}, {"page", 3}, {"per_page", 5}}, "log-110", 2, 12, false,
       "GET /logs-2024/_search query_string=\"timeout\" (from=10, size=5)"},
      {{{"search", "no-such-word"}}, "", 0, 0, false,
       "GET /logs-2024/_search query_string=\"no-such-word\" (from=0, size=50)"},
  };
  for (const Case& c : cases) {
    Json page = browse(c.params);
    ASSERT_TRUE(page.is_object()) << c.params.dump();
    EXPECT_EQ(page["rows"].size(), c.rows) << c.params.dump();
    if (c.rows > 0) {
      EXPECT_EQ(page["rows"][0]["_id"], c.first_id) << c.params.dump();
    }
    EXPECT_EQ(page["total"], c.total) << c.params.dump();
    EXPECT_EQ(page["has_more"], c.has_more) << c.params.dump();
    EXPECT_EQ(page["sql"], c.sql);
    EXPECT_EQ(page["pk_columns"], Json::array({"_id"}));
  }
  // Browse never asks the cluster to sort, whatever the page sent.
  for (const Json& request : standin_->requests()) {
    EXPECT_EQ(Json::parse(request["body"].get<std::string>()).count("sort"), 0u) << request["body"];
  }
  Json first = browse({{"per_page", 2}});
  EXPECT_EQ(first["columns"], Json::parse(R"(["_id","code","level","message","service.name"])"));
  EXPECT_EQ(first["mode"], "offset");
  // A search term is cut to 100 bytes before it is sent.
  Json long_search = browse({{"search", std::string(150, 'x')}});
  EXPECT_EQ(long_search["search"], std::string(100, 'x'));
}

// The data of a browse reply, without its timing.
Json timeless(Json reply) {
  if (reply.contains("data") && reply["data"].is_object()) reply["data"].erase("elapsed_ms");
  return reply;
}

TEST_F(EsActions, TheWrittenPageReadsAsTheBuiltOne) {
  const Json cases[] = {
      {{"table", "logs-2024"}},
      {{"table", "logs-2024"}, {"page", 3}, {"per_page", 50}},
      {{"table", "logs-2024"}, {"page", 0}, {"per_page", 0}},
      {{"table", "logs-2024"}, {"search", "  timeout  "}, {"per_page", 5}},
      {{"table", "logs-2024"}, {"search", "no-such-word"}},
      {{"table", "books"}},
      {{"table", "bench"}, {"per_page", 200}, {"page", 2}},
      {{"table", "archive"}},
      {{"table", "missing"}},
      {{"table", ".."}},
      {{"table", "logs-2024"}, {"page", 300}},
  };
  for (Json params : cases) {
    SCOPED_TRACE(params.dump());
    params["sub_action"] = "table_browse";
    auto built = dispatch_action(*state_, params);
    auto text = dispatch_action_text(*state_, params);
    ASSERT_EQ(built.ok(), text.ok());
    if (!built.ok()) {
      EXPECT_EQ(text.error(), built.error());
      continue;
    }
    Json written = Json::parse(text->view());
    EXPECT_EQ(timeless(written), timeless(*built));
    if ((*built)["success"] == true) {
      EXPECT_TRUE(written["data"]["elapsed_ms"].is_number());
    }
  }
  // A page cut at the reply's budget is read into row objects, and stops at
  // the same document.
  BrowseRequest request;
  request.table = "bench";
  request.per_page = 200;
  for (std::size_t cap : {kReplyEnvelopeBytes, kReplyEnvelopeBytes + 5000, kReplyEnvelopeBytes + 20000}) {
    auto built = browse_table(*state_->connection, request, cap);
    auto text = browse_table_text(*state_->connection, request, cap);
    ASSERT_TRUE(built.ok() && text && text->ok()) << cap;
    Json data = Json::parse((*text)->view())["data"];
    data.erase("elapsed_ms");
    Json expected = *built;
    expected.erase("elapsed_ms");
    EXPECT_EQ(data, expected) << cap;
    EXPECT_EQ(data["truncated"], true) << cap;
  }
}

TEST_F(EsActions, BrowseAndExportFailuresCarryTheClusterText) {
  struct Case {
    const char* action;
    Json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"table_browse", {{"table", "logs-2024"}, {"page", 300}, {"per_page", 50}},
       "Elasticsearch HTTP 400 Bad Request: Result window is too large, from + size must be less than or equal to: "
       "[10000] but was [15000]. See the scroll api for a more efficient way to request large data sets. This limit "
       "can be set by changing the [index.max_result_window] index level setting."},
      {"table_browse", {{"table", "missing"}}, "Elasticsearch HTTP 404 Not Found: no such index [missing]"},
      {"table_browse", {{"table", ".."}}, "Invalid index name."},
      {"table_export", {{"table", "missing"}}, "Elasticsearch HTTP 404 Not Found: no such index [missing]"},
  };
  for (const Case& c : cases) EXPECT_EQ(rejection(c.action, c.params), c.message) << c.params.dump();
}

TEST_F(EsActions, ExportTakesTheFirstDocumentsAsFlatRows) {
  Json books = data_of("table_export", {{"table", "books"}});
  EXPECT_EQ(books["row_count"], 4);
  EXPECT_EQ(books["truncated"], false);
  EXPECT_EQ(books["columns"], Json::parse(R"(["_id","author.born","author.name","tags","title","year"])"));
  EXPECT_EQ(books["rows"][0], Json::parse(R"({"_id":"b1","author.born":1920,"author.name":"Frank Herbert",
    "tags":"[\"sf\",\"classic\"]","title":"Dune","year":1965})"));
  EXPECT_EQ(Json::parse(standin_->requests().back()["body"].get<std::string>()),
            Json::parse(R"({"from":0,"query":{"match_all":{}},"size":2000,"track_total_hits":true})"));
}

// The export is written as the search's answer is read, and whatever the
// answer holds the text is the one of the export built from row objects:
// the same rows, the large integers as text, the same failure. An answer
// whose rows stop at the budget is read into row objects, and stops at the
// same document.
TEST_F(EsActions, TheWrittenExportIsTheBuiltOneByteForByte) {
  for (const char* table : {"books", "logs-2024", "bench", "hostile-values", "archive", "missing", "..",
                            "hostile-deep", "hostile-wide", "hostile-many-columns"}) {
    test::expect_written_export_as_built(*state_, table);
  }
  for (std::size_t extra : {0, 700, 5000, 20000}) {
    test::expect_written_export_as_built(*state_, "bench", kReplyEnvelopeBytes + extra);
  }
  // A column list longer than the room first left for it is read quickly
  // too, and its export is the built one all the same (above).
  auto many = es_search_answer(state_->connection->es(), "hostile-many-columns", 1, 2000, "");
  ASSERT_TRUE(many.ok()) << many.error();
  JsonWriter many_rows;
  auto many_written = es_write_plain_search_answer(many->body, kMaxReplyBytes, many_rows, EsIntegers::LargeAsText);
  ASSERT_TRUE(many_written.has_value());
  EXPECT_EQ(many_written->columns.size(), 4501u);
  // The awkward values are written as read, not left to the row objects.
  auto answer = es_search_answer(state_->connection->es(), "hostile-values", 1, 2000, "");
  ASSERT_TRUE(answer.ok()) << answer.error();
  JsonWriter rows;
  auto written = es_write_plain_search_answer(answer->body, kMaxReplyBytes, rows, EsIntegers::LargeAsText);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->rows, 3u);
  Json values = data_of("table_export", {{"table", "hostile-values"}});
  const Json& first = values["rows"][0];
  EXPECT_EQ(first["big"], "1152921504606847000");
  EXPECT_EQ(first["low"], "-36028797018963970");
  EXPECT_EQ(first["past"], "9007199254740992");
  EXPECT_EQ(first["safe"], 9007199254740991);
  EXPECT_EQ(first["nested.deeper.big"], "4611686018427388000");
  EXPECT_EQ(first["list"], R"([1,{"a":[1152921504606847000],"b":2},"x"])");
  EXPECT_EQ(values["rows"][1]["_id"], "own id");
  EXPECT_EQ(values["rows"][2], Json::parse(R"({"_id":"v3"})"));
}

TEST_F(EsActions, EsqlRunsAndIsCappedAt200Rows) {
  Json result = data_of("sql_run", {{"sql", "FROM books | LIMIT 20;"}});
  EXPECT_EQ(result["columns"], Json::parse(R"(["author.born","author.name","tags","title","year"])"));
  EXPECT_EQ(result["rows"].size(), 4u);
  EXPECT_EQ(result["rows"][1]["tags"], "[\"sf\"]");
  EXPECT_EQ(standin_->requests().back()["body"], R"({"query":"FROM books | LIMIT 20"})");
  Json capped = data_of("sql_run", {{"sql", "FROM bench | LIMIT 300"}});
  EXPECT_EQ(capped["rows"].size(), 200u);
  EXPECT_EQ(capped["truncated"], true);
  EXPECT_EQ(envelope_error("sql_run", {{"sql", "FROM nope"}}),
            "Elasticsearch HTTP 400 Bad Request: Found 1 problem\nline 1:6: Unknown index [nope]");
}

TEST_F(EsActions, EveryWritePathIsRefusedWithoutARequest) {
  standin_->reset();
  EXPECT_EQ(envelope_error("edit_mode_set", {{"enabled", 1}, {"confirm", "I understand"}}),
            "Edit-Mode is not available for Elasticsearch in Quillbox v1 (read-only).");
  EXPECT_FALSE(state_->store.edit_mode);
  struct Case {
    std::string sql, message;
  };
  const std::vector<Case> esql = {
      {"FROM logs | DROP level", "Keyword or API \"DROP\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"DELETE FROM logs", "Keyword or API \"DELETE\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"POST logs/_delete_by_query", "Keyword or API \"_DELETE_BY_QUERY\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1."},
      {"FROM a; FROM b", "Only a single ES|QL statement is allowed."},
      {"{\"query\":{\"match_all\":{}}}", "Use ES|QL (e.g. FROM my-index | LIMIT 20). Query DSL JSON is not supported yet."},
  };
  for (const Case& c : esql) {
    EXPECT_EQ(envelope_error("sql_run", {{"sql", c.sql}}), c.message) << c.sql;
    EXPECT_EQ(envelope_error("sql_export", {{"sql", c.sql}}), c.message) << c.sql;
  }
  // Even with the stored flag forced on, the engine refuses to write.
  set_edit_mode(true);
  EXPECT_EQ(rejection("table_import", {{"table", "books"}, {"columns", {"title"}}, {"rows", {{{"title", "x"}}}}}),
            "Import is not supported for Elasticsearch in Quillbox v1.");
  EXPECT_EQ(rejection("cell_update", {{"table", "books"}, {"column", "title"}, {"value", "x"}, {"pk", {{"_id", "b1"}}}}),
            "Edit-Mode is not available for Elasticsearch in Quillbox v1.");
  EXPECT_EQ(rejection("column_values", {{"table", "books"}, {"column", "title"}}),
            "Guided column pickers are not available for Elasticsearch yet. Browse the index or use ES|QL.");
  EXPECT_EQ(standin_->requests(), Json::array());
}

TEST_F(EsActions, ConnectingSwitchesEditModeOffAndAFailedConnectKeepsTheOldOne) {
  set_edit_mode(true);
  auto again = connection_connect(*state_, es_config(), false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(state_->store.edit_mode);

  DbConnection* before = state_->connection.get();
  auto refused = connection_connect(*state_, es_config("wrong"), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Elasticsearch HTTP 401 Unauthorized: unable to authenticate user [reader] for REST request [/]");
  EXPECT_EQ(state_->connection.get(), before);
  EXPECT_EQ(data_of("tables_list")["tables"].size(), 4u);
}


TEST_F(EsActions, ASavedApiKeyProfileReconnectsWithoutTheKeyInTheSettingsFile) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  ConnectionConfig config = es_config(test::kStandinApiKey);
  config.user.clear();
  auto saved = connection_connect(*state_, config, true);
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_EQ(state_->store.connections.size(), 1u);
  std::string id = state_->store.connections[0].id;
  auto file = config_path();
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(testing_support::read_file(*file).find(test::kStandinApiKey), std::string::npos);
  connection_disconnect(*state_);
  standin_->reset();
  auto again = connection_connect_saved(*state_, id);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(standin_->requests()[0]["headers"]["authorization"], std::string("ApiKey ") + test::kStandinApiKey);
  EXPECT_TRUE(connection_delete(*state_, id).ok());
}

// A hostile cluster's documents and mapping: a few MB of deeply nested long
// keys, which flatten into field paths many times their size, or more
// fields than the bound. Each is refused with a text that names the bound,
// the host's memory grows by a small multiple of the bytes received, and
// the next action works.
TEST_F(EsActions, HostileDocumentsAndMappingsAreRefusedWithinBoundedMemory) {
  if (!test::reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  struct Case {
    const char* action;
    const char* index;
    std::string refusal;
  };
  const std::string depth = std::to_string(kEsMaxFieldDepth);
  const Case cases[] = {
      {"table_browse", "hostile-deep", "The Elasticsearch document nests deeper than " + depth + " levels."},
      {"table_browse", "hostile-long-paths", "The field names of the Elasticsearch document take more than 8 MiB."},
      {"table_browse", "hostile-wide", "The Elasticsearch document has more than 50000 fields."},
      {"table_structure", "hostile-mapping", "The field names of the Elasticsearch mapping take more than 8 MiB."},
  };
  constexpr std::size_t kBound = std::size_t{64} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::string refusal;
    std::size_t growth = test::peak_growth([&] { refusal = rejection(c.action, {{"table", c.index}}); });
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_LT(growth, kBound) << growth;
  }
  // Deep but within the bounds: the columns are listed, and the mapping's
  // text is compact where indenting would make it many times its size.
  Json structure;
  std::size_t growth = test::peak_growth([&] { structure = data_of("table_structure", {{"table", "hostile-deep-mapping"}}); });
  EXPECT_LT(growth, kBound) << growth;
  EXPECT_EQ(structure["columns"].size(), 1u + 120u + 20000u);
  const std::string mapping = structure["create_sql"].get<std::string>();
  EXPECT_EQ(mapping.find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(mapping)["hostile-deep-mapping"]["mappings"]["properties"].contains("n"), true);
  EXPECT_EQ(browse({{"per_page", "5"}})["rows"].size(), 5u);

  // Objects nested deep under long keys, within the bounds, on the road the
  // window takes: the one column's path of 3.6 MB is not held once per level.
  Json page;
  growth = test::peak_growth([&] {
    auto text = dispatch_action_text(*state_, {{"sub_action", "table_browse"}, {"table", "hostile-deep-keys"}});
    ASSERT_TRUE(text.ok()) << text.error();
    page = Json::parse(text->view())["data"];
  });
  EXPECT_LT(growth, kBound) << growth;
  ASSERT_EQ(page["columns"].size(), 2u);
  EXPECT_EQ(page["columns"][1].get<std::string>().size(), 120u * (30 * 1024 + 1) + 1);
}

// A hostile index list: more indices than the bound is refused with a text
// that names it; entries padded with long texts and unasked members are
// read without storing the padding, so the list costs little more than the
// bytes received, and the texts too long for a health read as empty.
TEST_F(EsActions, HostileIndexListsAreBounded) {
  standin_->serve_hostile_index_list("many");
  EXPECT_EQ(rejection("tables_list"), "The cluster lists more than " + std::to_string(kEsMaxIndices) +
                                          " indices; Quillbox shows at most that many.");
  standin_->serve_hostile_index_list("bloated");
  Json list;
  std::size_t growth = test::peak_growth([&] { list = data_of("tables_list"); });
  standin_->reset();
  ASSERT_EQ(list["tables"].size(), 500u);
  EXPECT_EQ(list["tables"][0]["name"], "padded-0000");
  EXPECT_EQ(list["tables"][0]["comment"], "open");
  EXPECT_EQ(list["tables"][0]["rows"], 7);
  // The answer is about 30 MB, which the host holds once while it reads it.
  if (test::reset_peak_memory()) {
    EXPECT_LT(growth, std::size_t{48} << 20) << growth;
  }
  EXPECT_GT(data_of("tables_list")["tables"].size(), 1u);
}

}  // namespace
}  // namespace qb
