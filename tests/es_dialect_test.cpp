// The Elasticsearch engine: the pure conversions as tables of cases, and the
// HTTP client against the loopback stand-in, whose record shows what was
// actually sent.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "dialects/elasticsearch_dialect.h"
#include "sql/ident.h"
#include "support/es_standin.h"

namespace qb {
namespace {

using test::EsStandin;

TEST(EsClientSetup, BaseUrls) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string expected;  // the URL, or the error text
  };
  const std::vector<Case> cases = {
      {"  http://search.local:9300//  ", 1234, "http://search.local:9300"},
      {"https://cloud.example/prefix/", 0, "https://cloud.example/prefix"},
      {"search.local", 0, "http://search.local:9200"},
      {"search.local", 9201, "http://search.local:9201"},
      {"HTTPS://search.local", 9200, "http://HTTPS://search.local:9200"},
      {"search.local:9300", 0, "http://search.local:9300:9200"},
      {"/", 9200, "Host is required."},
      {" \t ", 9200, "Host is required."},
      {"https://elastic:secret@cloud.example", 0, "Enter the user name and password in their own fields, not in the host."},
      {"elastic:secret@search.local", 0, "Enter the user name and password in their own fields, not in the host."},
      {"https://cloud.example/path@v2", 0, "https://cloud.example/path@v2"},
  };
  for (const Case& c : cases) {
    auto url = es_base_url(c.host, c.port);
    EXPECT_EQ(url ? *url : url.error(), c.expected) << "host " << c.host;
  }
}

TEST(EsClientSetup, AuthorizationHeaders) {
  struct Case {
    std::string user, password, expected;
  };
  const std::vector<Case> cases = {
      {"elastic", "changeme", "Basic ZWxhc3RpYzpjaGFuZ2VtZQ=="},
      {"elastic", "", "Basic ZWxhc3RpYzo="},
      {" a ", " b", "Basic IGEgOiBi"},
      {"", "abc==", "ApiKey abc=="},
      {"", "with\ttab", "ApiKey with\ttab"},
      {"", "", ""},
      {"", "line\nbreak", "Invalid API key header: failed to parse header value"},
      {"", std::string("nul\0x", 5), "Invalid API key header: failed to parse header value"},
      {"", "del\x7f", "Invalid API key header: failed to parse header value"},
  };
  for (const Case& c : cases) {
    auto header = es_authorization(c.user, c.password);
    EXPECT_EQ(header ? *header : header.error(), c.expected) << "user " << c.user;
  }
}

TEST(EsIndexNames, CheckAndEscape) {
  struct Case {
    std::string name;
    std::string escaped;  // "Invalid index name." when refused
  };
  const std::vector<Case> cases = {
      {"logs-2024.01_a", "logs-2024.01_a"},
      {"Caf\xC3\xA9", "Caf%C3%A9"},
      {"+plus", "%2Bplus"},
      {"a%b", "a%25b"},
      {"...", "..."},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(256, 'x'), "Invalid index name."},
      {"", "Invalid index name."},
      {".", "Invalid index name."},
      {"..", "Invalid index name."},
      {"a b", "Invalid index name."},
      {"a#b", "Invalid index name."},
      {"a/b", "Invalid index name."},
      {"a\\b", "Invalid index name."},
      {"a?b", "Invalid index name."},
      {"a*", "Invalid index name."},
      {"a,b", "Invalid index name."},
      {"a:b", "Invalid index name."},
      {"a|b", "Invalid index name."},
      {"<a>", "Invalid index name."},
      {"\"a\"", "Invalid index name."},
  };
  for (const Case& c : cases) {
    auto checked = es_validate_index_name(c.name);
    EXPECT_EQ(checked ? es_escape_index_name(c.name) : checked.error(), c.escaped) << "name " << c.name;
  }
}

TEST(EsRecords, CountParsing) {
  struct Case {
    Json value;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"345", 345},        {" 1 23 ", 123},     {"12kb", 12},       {"12 KB", 12},
      {"+7", 7},           {"-7", -7},          {"+", 0},           {"-", 0},
      {"+-5", 0},          {"1.5", 0},          {"12pb", 0},        {"", 0},
      {"99999999999999999999", 0},              {2.9, 2},           {-2.9, -2},
      {Json(18446744073709551615ull), INT64_MAX}, {1e30, INT64_MAX}, {-1e30, INT64_MIN},
      {42, 42},            {nullptr, 0},        {true, 0},          {Json::array({1}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(es_parse_count(&c.value), c.expected) << c.value.dump();
  EXPECT_EQ(es_parse_count(nullptr), 0);
}

TEST(EsRecords, IndexListFromCat) {
  Json cat = Json::parse(R"([
    {"index":"b","docs.count":"3","store.size":"500","pri.store.size":"700","health":"green","status":"open"},
    {"index":".security","docs.count":"1"},
    {"index":"a","docs.count":null,"store.size":null,"pri.store.size":null,"health":null,"status":"close"},
    {"index":"B","health":"red"},
    {"index":""}, {"docs.count":"9"}, {"index":7}, "not a row"
  ])");
  std::vector<TableEntry> entries = es_indices_from_cat(cat);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(to_json(entries[0]), Json::parse(R"({"name":"B","engine":"elasticsearch","rows":0,"rows_approx":true,
    "data_length":0,"index_length":0,"data_free":0,"collation":"","comment":"red","auto_increment":null})"));
  EXPECT_EQ(entries[1].name, "a");
  EXPECT_EQ(entries[1].comment, "close");
  EXPECT_EQ(entries[2].name, "b");
  EXPECT_EQ(entries[2].rows, 3);
  EXPECT_EQ(entries[2].data_length, 700);
  EXPECT_EQ(entries[2].comment, "green/open");
}

// Columns as "field type extra", "_id" left out.
std::vector<std::string> column_texts(const std::vector<ColumnEntry>& columns) {
  std::vector<std::string> texts;
  for (std::size_t index = 1; index < columns.size(); ++index) {
    texts.push_back(columns[index].field + " " + columns[index].type +
                    (columns[index].extra.empty() ? "" : " " + columns[index].extra));
  }
  return texts;
}

TEST(EsRecords, MappingColumns) {
  struct Case {
    const char* mapping;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {R"({"books":{"mappings":{"properties":{
          "title":{"type":"text","fields":{"raw":{"type":"keyword"},"en":{}}},
          "author":{"properties":{"name":{"type":"keyword"}}},
          "loose":{},
          "nested":{"type":"nested","properties":{"x":{"type":"long"}},"fields":{"s":{"type":"text"}}}}}}})",
       {"author object", "author.name keyword", "loose unknown", "nested nested", "nested.x long",
        "nested.s text multi-field", "title text", "title.en keyword multi-field", "title.raw keyword multi-field"}},
      // An alias is answered under the concrete index's name.
      {R"({"books-v2":{"mappings":{"properties":{"year":{"type":"integer"}}}}})", {"year integer"}},
      {R"({"books":{"mappings":{}}})", {}},
      {R"({"books":{}})", {}},
      {"{}", {}},
      {"null", {}},
      {R"({"books":{"mappings":{"properties":[1,2]}}})", {}},
      {R"({"books":{"mappings":{"properties":{"odd":{"type":""},"bad":5}}}})", {"bad unknown", "odd "}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnEntry> columns = es_columns_from_mapping(Json::parse(c.mapping), "books").value();
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(to_json(columns[0]), Json::parse(R"({"field":"_id","type":"keyword","collation":"","null":"NO",
      "key":"PRI","default":null,"extra":"","comment":"Document id","privileges":""})"));
    EXPECT_EQ(column_texts(columns), c.columns) << c.mapping;
    for (std::size_t index = 1; index < columns.size(); ++index) EXPECT_EQ(columns[index].null, "YES");
  }
}

TEST(EsRecords, DocumentFlattening) {
  struct Case {
    const char* source;
    const char* flat;
  };
  const std::vector<Case> cases = {
      {R"({"age":30,"user":{"name":"ann","tags":["a","b"],"address":{}}})",
       R"({"age":30,"user.name":"ann","user.tags":"[\"a\",\"b\"]"})"},
      {R"({"a":{"b":1},"a.b":2})", R"({"a.b":2})"},
      {R"({"list":[{"z":1,"a":null}],"n":null,"t":true})", R"({"list":"[{\"a\":null,\"z\":1}]","n":null,"t":true})"},
      {R"({"x":{"y":{"z":"deep"}}})", R"({"x.y.z":"deep"})"},
      {"5", R"({"":5})"},
      {"[1,2]", R"({"":"[1,2]"})"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    Json row = Json::object();
    es_flatten_document("", Json::parse(c.source), row);
    EXPECT_EQ(row, Json::parse(c.flat)) << c.source;
  }
}

TEST(EsSearch, BodiesAndTexts) {
  struct Case {
    std::int64_t from, size;
    std::string term;
    const char* body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 50, "", R"({"from":0,"query":{"match_all":{}},"size":50,"track_total_hits":true})",
       "GET /logs/_search (from=0, size=50)"},
      {50, 50, "error", R"({"from":50,"query":{"query_string":{"default_operator":"AND","query":"*error*"}},
         "size":50,"track_total_hits":true})",
       "GET /logs/_search query_string=\"error\" (from=50, size=50)"},
      {0, 10, "error-log", R"({"from":0,"query":{"query_string":{"default_operator":"AND","query":"*errorlog*"}},
         "size":10,"track_total_hits":true})",
       "GET /logs/_search query_string=\"error-log\" (from=0, size=10)"},
      {0, 10, "a:b OR (c)", R"({"from":0,"query":{"query_string":{"default_operator":"AND","query":"*ab OR c*"}},
         "size":10,"track_total_hits":true})",
       "GET /logs/_search query_string=\"a:b OR (c)\" (from=0, size=10)"},
      {0, 10, "*?", R"({"from":0,"query":{"query_string":{"default_operator":"AND","query":"**"}},
         "size":10,"track_total_hits":true})",
       "GET /logs/_search query_string=\"*?\" (from=0, size=10)"},
      {0, 10, "say \"hi\"\\\t\x01 \xC3\xA9", R"({"from":0,"query":{"query_string":{"default_operator":"AND",
         "query":"*say hi\t\u0001 \u00e9*"}},"size":10,"track_total_hits":true})",
       "GET /logs/_search query_string=\"say \\\"hi\\\"\\\\\\t\\u{1} \xC3\xA9\" (from=0, size=10)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(es_search_body(c.from, c.size, c.term), Json::parse(c.body)) << c.term;
    EXPECT_EQ(es_search_text("logs", c.from, c.size, c.term), c.text);
  }
  EXPECT_EQ(es_strip_query_string_specials("!\"&()*+-/:<=>?[\\]^{|}~ keep #$%',.;@_` \xC3\xA9"),
            " keep #$%',.;@_` \xC3\xA9");
}

TEST(EsSearch, PagesFromHits) {
  struct Case {
    const char* reply;
    std::int64_t total;
    std::vector<std::string> columns;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {R"({"hits":{"total":{"value":7},"hits":[{"_id":"1","_source":{"b":1,"a":2}},{"_id":"2","_source":{"c":3,"a":4}}]}})",
       7, {"_id", "a", "b", "c"}, R"([{"_id":"1","a":2,"b":1},{"_id":"2","a":4,"c":3}])"},
      {R"({"hits":{"total":42,"hits":[{"_source":{"_id":"own","x":{"y":[1]}}},{"_id":"2"}]}})",
       42, {"_id", "x.y"}, R"([{"_id":"own","x.y":"[1]"},{"_id":"2"}])"},
      {R"({"hits":{"total":{"value":"9"},"hits":{}}})", 0, {"_id"}, "[]"},
      {R"({"hits":{"total":{"value":18446744073709551615},"hits":[]}})", 0, {"_id"}, "[]"},
      {"null", 0, {"_id"}, "[]"},
  };
  for (const Case& c : cases) {
    EsSearchPage page = es_page_from_hits(Json::parse(c.reply)).value();
    EXPECT_EQ(page.total, c.total) << c.reply;
    EXPECT_EQ(page.columns, c.columns) << c.reply;
    EXPECT_EQ(Json(page.rows), Json::parse(c.rows)) << c.reply;
  }
}

// A page as one text, or the failure text, so that two ways of reading
// an answer can be compared whole.
std::string page_text(const Result<EsSearchPage>& page) {
  if (!page) return "failure: " + page.error();
  Json text = {{"columns", page->columns}, {"rows", page->rows}, {"total", page->total},
               {"cut", page->cut_at_byte_budget}};
  return dump_json(text);
}

std::string general_page_text(const std::string& body, std::size_t max_row_bytes) {
  auto reply = es_parse_response(200, body);
  if (!reply) return page_text(reply.take_error());
  return page_text(es_page_from_hits(std::move(*reply), max_row_bytes));
}

// The quick reader of search answers takes the common form and leaves
// everything else to the JSON library's reader; either way the page, or the
// failure, is the one the general road gives.
// A page's columns, total and rows as the reply's writer writes them.
std::string rows_as_written(const EsSearchPage& page) {
  JsonWriter rows;
  rows.value(Json(page.rows));
  JsonText text = rows.take();
  return Json(page.columns).dump() + " " + std::to_string(page.total) + " " + std::string(text.view());
}

// The same, from the reader that writes the rows as it reads them.
std::string rows_written_as_read(const std::string& body, std::size_t max_row_bytes) {
  JsonWriter rows;
  auto written = es_write_plain_search_answer(body, max_row_bytes, rows);
  if (!written) return "(gave up)";
  JsonText text = rows.take();
  return Json(written->columns).dump() + " " + std::to_string(written->total) + " " + std::string(text.view());
}

TEST(EsSearch, QuickReaderGivesThePagesOfTheGeneralRoad) {
  struct Case {
    std::string hits;  // the members of "hits", or a whole body when it does not start with a quote
    bool quick;
    std::size_t max_row_bytes = std::numeric_limits<std::size_t>::max();
  };
  const std::string plain_hit = R"({"_index":"bench","_id":"1","_score":1.0,"_source":{"n":1}})";
  const std::vector<Case> cases = {
      {R"("total":{"value":2,"relation":"eq"},"max_score":1.0,"hits":[)"
       R"({"_index":"bench","_id":"order-1","_score":1.0,"_source":{"order_id":1,"customer":{"name":"ann","city":"Z\u00fcrich"},)"
       R"("amount":-0.5e-3,"big":18446744073709551615,"low":-9223372036854775808,"e":1E5,"z":-0,"f":false,"t":true,"no":null}},)"
       R"({"_id":"2","_source":{"tags":["a",{"z":1,"a":[2,{}]}],"empty":[],"obj":{},"note":"say \"hi\"\n\/\\\t\b\f\r"}}])",
       false},
      {R"("total":{"value":2,"relation":"eq"},"max_score":1.0,"hits":[)"
       R"({"_index":"bench","_id":"order-1","_score":1.0,"_source":{"order_id":1,"customer":{"name":"ann","city":"Z)"
       "\xC3\xBC" R"(rich \u2603 \ud83d\ude00"}}}])",
       false},
      {R"("total":{"value":2,"relation":"eq"},"max_score":1.0,"hits":[)"
       R"({"_index":"bench","_id":"order-1","_score":1.0,"_source":{"order_id":1,"customer":{"name":"ann","city":"Z)"
       "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF" R"("},)"
       R"("amount":-0.5e-3,"big":18446744073709551615,"low":-9223372036854775808,"e":1E5,"z":-0,"f":false,"t":true,"no":null}},)"
       R"({"_id":"2","_source":{"tags":["a",{"z":1,"a":[2,{}]}],"empty":[],"obj":{},"note":"say \"hi\"\n\/\\\t\b\f\r"}}])",
       true},
      {" \n\t\r\"hits\" : [ ] , \"total\" : 7 \n", true},
      {R"("hits":[{"_id":"own","_source":{"_id":"mine","a":{"_id":1}}},{"_id":5,"_source":{}},{"_source":{"x":1}},{"_id":"bare"}])",
       true},
      {R"("total":{"value":18446744073709551615},"hits":[])", true},
      {R"("total":{"value":"9"},"hits":[])", true},
      {R"("hits":[{"_id":"1","_source":{"":{"x":1},"y":{"":2},"":{}}}])", false},
      {R"("hits":[{"_id":"1","_source":{"":{"x":1},"y":{"":2}}}])", true},
      // Repeated keys, and paths that two members flatten into.
      {R"("hits":[{"_id":"1","_source":{"a":1,"a":2}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a":{"x":1},"a":{"y":2}}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a":{},"a":1}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a":1,"a":{}}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a.b":1,"a":{"b":2}}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a":{"b":2},"a.b":1}}])", false},
      {R"("hits":[{"_id":"1","_source":{"":{"x":1},"x":2}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a":{"b":{"x":1}},"a.b":{"y":2},"c":{"d":{}},"c.d":{}}}])", true},
      {R"("hits":[{"_id":"1","_source":{"a":{"b":{"x":1}},"a.b":{"x":2}}}])", false},
      {R"("hits":[{"_id":"1","_source":{"l":[{"k":1,"k":2}]}}])", false},
      {R"("hits":[{"_id":"1","_id":"2","_source":{}}])", false},
      {R"("hits":[{"_id":"1","_source":{"a":1},"_source":{"b":2}}])", false},
      {R"("hits":[],"hits":[)" + plain_hit + "]", false},
      {R"("total":1,"total":2,"hits":[])", false},
      {R"({"hits":{"hits":[]},"hits":{"hits":[)" + plain_hit + "]}}", false},
      // Rows whose keys look alike: the same set in another order, the
      // same letters split otherwise, keys that need escapes, and a row
      // with the keys of the row before that also holds an object where
      // one of its leaves stands.
      {R"("hits":[{"_id":"1","_source":{"ab":1,"c":2}},{"_id":"2","_source":{"a":3,"bc":4}},)"
       R"({"_id":"3","_source":{"c":5,"ab":6}},{"_id":"4","_source":{"ab":7,"c":8}}])",
       true},
      {R"("hits":[{"_id":"1","_source":{"q\"t":1,"t\t":"x"}},{"_id":"2","_source":{"q\"t":2,"t\t":"y"}}])", true},
      {R"("hits":[{"_id":"1","_source":{"a.b":1}},{"_id":"2","_source":{"a.b":2,"a":{"b":{}}}}])", false},
      // Values the quick reader leaves alone.
      {R"("hits":[{"_id":"1","_source":{"n":18446744073709551616,"m":-9223372036854775809}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":1e-400}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":1e400}}])", false},
      {R"("hits":[{"_id":"1","_source":5}])", false},
      {R"("hits":[{"_id":"1","_source":[1]}])", false},
      {R"("hits":[{"_id":"1","_source":null}])", false},
      {R"("hits":[7,)" + plain_hit + "]", false},
      {R"("hits":{})", false},
      {R"("total":3)", false},
      {"{}", false},
      {"null", false},
      {"[]", false},
      {"", false},
      {" \xE3\x80\x80 ", false},
      {"\xEF\xBB\xBF{\"hits\":{\"hits\":[" + plain_hit + "]}}", false},
      {R"("hits":[)" + plain_hit + "," + plain_hit + "]", true},
      {R"("hits":[)" + plain_hit + "," + plain_hit + "]", false, 25},
      // Texts that are not JSON, or not UTF-8.
      {R"("hits":[{"_id":"1","_source":{"n":01}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":1.}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":-}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":.5}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":1e}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":tru}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":NaN}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":"a\qb"}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":"a)" "\t" R"(b"}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":"a)" + std::string(1, '\0') + R"(b"}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xC3\x28" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xC0\xAF" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xE0\x9F\xBF" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xED\xA0\x80" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xF0\x8F\xBF\xBF" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xF4\x90\x80\x80" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xE2\x82" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":")" "\xFF" R"("}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":1,}}])", false},
      {R"("hits":[{"_id":"1","_source":{"n":1}},]})", false},
      {R"("hits":[{"_id":"1","_source":{"n":1}}])" "} x", false},
      {R"("hits":[{"_id":"1","_source":{"n":1}}]} // a comment)", false},
      {R"("hits":[{"_id":"1","_source":{"n":1)", false},
      {R"("hits":[{"_id":"1","_source":{"n":"open)", false},
  };
  std::vector<Case> all = cases;
  // The depth bound of documents, just within and just past it.
  for (std::size_t levels : {kEsMaxFieldDepth, kEsMaxFieldDepth + 1}) {
    std::string source = "1";
    for (std::size_t level = 0; level < levels; ++level) source = R"({"d":)" + source + "}";
    all.push_back({R"("hits":[{"_id":"1","_source":)" + source + "}]", levels <= kEsMaxFieldDepth});
  }
  // Objects with many members that are objects: up to 64 of them are
  // searched for a repeated key, more go the general way.
  for (std::size_t members : {64, 65}) {
    std::string source;
    for (std::size_t member = 0; member < members; ++member) source += ",\"o" + std::to_string(member) + "\":{}";
    all.push_back({R"("hits":[{"_id":"1","_source":{"n":1)" + source + "}}]", members <= 64});
  }
  all.push_back({R"("hits":[{"_id":"1","_source":{"l":)" + std::string(300, '[') + std::string(300, ']') + "}}]",
                 false});
  for (const Case& c : all) {
    std::string body = c.hits.empty() || c.hits[0] == '"' || c.hits[0] == ' ' ? "{\"hits\":{" + c.hits + "}}" : c.hits;
    std::string expected = general_page_text(body, c.max_row_bytes);
    EXPECT_EQ(page_text(es_page_from_answer(body, c.max_row_bytes)), expected) << body.substr(0, 200);
    auto quick = es_read_plain_search_answer(body, c.max_row_bytes);
    EXPECT_EQ(quick.has_value(), c.quick) << body.substr(0, 200);
    if (quick) {
      EXPECT_EQ(rows_as_written(*quick), rows_written_as_read(body, c.max_row_bytes)) << body.substr(0, 200);
      EXPECT_EQ(page_text(std::move(*quick)), expected) << body.substr(0, 200);
    } else {
      EXPECT_EQ(rows_written_as_read(body, c.max_row_bytes), "(gave up)") << body.substr(0, 200);
    }
  }
}

// Leaves under a long key make a text many times the answer's size: past a
// stream part the rows are left to the row objects, which stream them.
TEST(EsSearch, RowsLongerThanAStreamPartAreNotWrittenAsRead) {
  std::string leaves;
  for (int leaf = 0; leaf < 8000; ++leaf) leaves += (leaf ? ",\"" : "\"") + std::to_string(leaf) + "\":1";
  const std::string hit = R"({"_id":"1","_source":{")" + std::string(1000, 'p') + R"(":{)" + leaves + "}}}";
  const std::string body = R"({"hits":{"hits":[)" + hit + "," + hit + "]}}";
  ASSERT_LT(body.size(), kStreamPartBytes / 20);
  JsonWriter rows;
  EXPECT_FALSE(es_write_plain_search_answer(body, std::numeric_limits<std::size_t>::max(), rows).has_value());
  auto page = es_read_plain_search_answer(body, std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->columns.size(), 8001u);
}

// The cases below talk to the stand-in over loopback.
class EsStandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new EsStandin(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(standin_->started()) << standin_->failure();
    standin_->reset();
  }

  std::unique_ptr<EsClient> connect(const std::string& user = test::kStandinUser,
                                    const std::string& password = test::kStandinPassword) {
    auto client = es_connect(standin_->url(), 0, user, password);
    if (!client) {
      ADD_FAILURE() << client.error();
      return nullptr;
    }
    return std::move(*client);
  }

  static std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  }

  static EsStandin* standin_;
};

EsStandin* EsStandinTest::standin_ = nullptr;

TEST_F(EsStandinTest, ConnectSendsTheCredentialFormsAndReadsTheClusterName) {
  struct Case {
    std::string user, password, authorization;
  };
  const std::vector<Case> cases = {
      {"reader", "reader-pass", "Basic cmVhZGVyOnJlYWRlci1wYXNz"},
      {"", "standin-api-key", "ApiKey standin-api-key"},
  };
  for (const Case& c : cases) {
    standin_->reset();
    auto client = connect(c.user, c.password);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->cluster_name, test::kStandinCluster);
    ASSERT_TRUE(es_get(*client, "/_cluster/health"));
    Json record = standin_->requests();
    ASSERT_EQ(record.size(), 2u);
    for (const Json& request : record) {
      EXPECT_EQ(request["method"], "GET");
      EXPECT_EQ(request["headers"]["authorization"], c.authorization);
      EXPECT_EQ(request["headers"]["content-type"], "application/json");
    }
    EXPECT_EQ(record[0]["path"], "/");
    EXPECT_EQ(record[1]["path"], "/_cluster/health");
  }
}

TEST_F(EsStandinTest, RefusedConnectsGiveTheClusterText) {
  struct Case {
    std::string host, user, password, expected;
  };
  const std::string url = standin_->url();
  const std::vector<Case> cases = {
      {url, "", "", "Elasticsearch HTTP 401 Unauthorized: missing authentication credentials for REST request [/]"},
      {url, "reader", "wrong", "Elasticsearch HTTP 401 Unauthorized: unable to authenticate user [reader] for REST request [/]"},
      {standin_->tls_url(), "reader", "reader-pass", "Elasticsearch request failed: SSL certificate problem: self-signed certificate"},
      {"http://127.0.0.1:1", "reader", "reader-pass", "Elasticsearch request failed: Failed to connect to 127.0.0.1 port 1"},
      {url + "/_standin/redirect?", "reader", "reader-pass", "Elasticsearch HTTP 302 Found: moved"},
  };
  for (const Case& c : cases) {
    auto client = es_connect(c.host, 0, c.user, c.password);
    ASSERT_FALSE(client) << c.host;
    EXPECT_EQ(client.error().substr(0, c.expected.size()), c.expected);
    // No credential is ever repeated in a message.
    EXPECT_EQ(client.error().find("reader-pass"), std::string::npos);
  }
  for (const Json& request : standin_->requests()) EXPECT_NE(request["path"], "/_standin/landed");
}

TEST_F(EsStandinTest, AnswersByStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // the JSON text of the value, or the error text
  };
  const std::vector<Case> cases = {
      {200, R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {201, "  \n ", "null"},
      {200, "", "null"},
      {200, "plain text", "Invalid JSON from Elasticsearch: [json.exception.parse_error.101] parse error at line 1, "
                          "column 1: syntax error while parsing value - invalid literal; last read: 'p'"},
      {200, std::string(600, '[') + std::string(600, ']'),
       "Invalid JSON from Elasticsearch: the reply nests deeper than 512 levels."},
      {401, R"({"error":{"reason":"denied","type":"security_exception"},"status":401})",
       "Elasticsearch HTTP 401 Unauthorized: denied"},
      {404, R"({"error":{"type":"index_not_found_exception","reason":"no such index [x]"},"status":404})",
       "Elasticsearch HTTP 404 Not Found: no such index [x]"},
      {400, R"({"error":"Incorrect HTTP method","status":400})", "Elasticsearch HTTP 400 Bad Request: Incorrect HTTP method"},
      {500, R"({"error":{"type":"no_reason"}})", R"(Elasticsearch HTTP 500 Internal Server Error: {"error":{"type":"no_reason"}})"},
      {500, "upstream exploded", "Elasticsearch HTTP 500 Internal Server Error: upstream exploded"},
      {502, "", "Elasticsearch HTTP 502 Bad Gateway: "},
      {503, "<html>busy</html>", "Elasticsearch HTTP 503 Service Unavailable: <html>busy</html>"},
      {599, "odd", "Elasticsearch HTTP 599 <unknown status code>: odd"},
      {304, "", "Elasticsearch HTTP 304 Not Modified: "},
  };
  auto client = connect();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    auto value = es_get(*client, "/_standin/answer?status=" + std::to_string(c.status) + "&body=" + escaped(c.body));
    EXPECT_EQ(value ? value->dump() : value.error(), c.expected) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(EsStandinTest, BodiesThatCannotBeReadFailWithoutKillingTheClient) {
  auto client = connect();
  ASSERT_TRUE(client);
  auto cut = es_get(*client, "/_standin/truncated");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Could not read Elasticsearch response: ")) << cut.error();
  // A lower limit than the real 256 MiB keeps the test quick on a busy
  // machine; both ways of running into it are the same code.
  client->max_reply_bytes = std::size_t{2} * 1024 * 1024;
  for (const char* path : {"/_standin/huge", "/_standin/huge-declared"}) {
    auto huge = es_get(*client, path);
    ASSERT_FALSE(huge) << path;
    EXPECT_EQ(huge.error(), "Could not read Elasticsearch response: the reply is larger than the limit of 2 MiB.") << path;
  }
  EXPECT_EQ(EsClient().max_reply_bytes, std::size_t{256} * 1024 * 1024);
  // The same handle serves the next request.
  auto health = es_get(*client, "/_cluster/health");
  EXPECT_TRUE(health) << health.error();
}

TEST_F(EsStandinTest, RequestsOfTheEngineAsSent) {
  auto client = connect();
  ASSERT_TRUE(client);
  standin_->reset();
  ASSERT_TRUE(es_list_indices(*client));
  ASSERT_TRUE(es_index_columns(*client, "books"));
  ASSERT_TRUE(es_search(*client, "logs-2024", 3, 50, "timeout"));
  ASSERT_TRUE(es_post_json(*client, "/_query", Json{{"query", "FROM books | LIMIT 2"}}));
  Json record = standin_->requests();
  ASSERT_EQ(record.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GET", "/_cat/indices?format=json&h=index,docs.count,store.size,pri.store.size,health,status&bytes=b"},
      {"GET", "/books/_mapping"},
      {"POST", "/logs-2024/_search"},
      {"POST", "/_query"},
  };
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(record[index]["method"], expected[index].first);
    EXPECT_EQ(record[index]["path"], expected[index].second);
  }
  EXPECT_EQ(record[0]["body"], "");
  EXPECT_EQ(record[2]["body"],
            R"({"from":100,"query":{"query_string":{"default_operator":"AND","query":"*timeout*"}},"size":50,)"
            R"("track_total_hits":true})");
  EXPECT_EQ(record[3]["body"], R"({"query":"FROM books | LIMIT 2"})");
}

TEST_F(EsStandinTest, IndexNamesNeverReachAnotherPath) {
  auto client = connect();
  ASSERT_TRUE(client);
  standin_->reset();
  for (const std::string name : {"..", ".", "a/b", "a b", ""}) {
    EXPECT_EQ(es_search(*client, name, 1, 10, "").error(), "Invalid index name.") << name;
    EXPECT_EQ(es_index_columns(*client, name).error(), "Invalid index name.") << name;
  }
  EXPECT_TRUE(standin_->requests().empty());
  auto missing = es_index_columns(*client, "caf\xC3\xA9%");
  EXPECT_EQ(missing.error(), "Elasticsearch HTTP 404 Not Found: no such index [caf\xC3\xA9%]");
  EXPECT_EQ(standin_->requests()[0]["path"], "/caf%C3%A9%25/_mapping");
}

}  // namespace
}  // namespace qb
