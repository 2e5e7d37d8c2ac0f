// The transport dispatcher: its parameter helpers, the selection of the
// action, the connection rule, the Edit-Mode gate and the length limit.
#include <gtest/gtest.h>

#include "handlers/dispatch.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

// Wraps a value under the one key "field", so each case below can hand the parameter helpers an
// object of the shape they read from.
Json one_field(const Json& value) { return Json{{"field", value}}; }

// The fallback passed here is 7, and no accepted case has 7 as its value, so an expected 7 means
// the helper refused the input.
TEST(ParamHelpers, IntParamReadsIntegersAndDecimalTexts) {
  struct Case {
    Json value;
    std::int64_t expected;
  };
  // A text counts as an integer when it is one optional sign followed by digits, with no space on
  // either side. 9223372036854775807 is the largest 64-bit signed value; one more gives the
  // fallback and is not clamped. JSON numbers held as floating point are refused even when whole,
  // such as 2.0 and 1e3.
  const Case cases[] = {
      {"2", 2},          {"+3", 3},
      {"-1", -1},        {"2.5", 7},
      {" 2", 7},         {"2 ", 7},
      {"", 7},           {"-", 7},
      {"+", 7},          {"+-3", 7},
      {"abc", 7},        {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 7}, {Json(5), 5},
      {Json(-5), -5},    {Json(2.0), 7},
      {Json(1e3), 7},    {Json(18446744073709551615u), 7},
      {Json(true), 7},   {Json(nullptr), 7},
      {Json::array({1}), 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int_param(one_field(c.value), "field", 7), c.expected) << c.value.dump();
  }
  // An absent key and parameters that are not an object at all both end in the fallback, without
  // an exception.
  EXPECT_EQ(int_param(Json::object(), "field", 7), 7);
  EXPECT_EQ(int_param(Json("not an object"), "field", 7), 7);
}

TEST(ParamHelpers, BoolParamIsTrueFalseOrAbsent) {
  struct Case {
    Json value;
    std::optional<bool> expected;
  };
  // Integers and integer texts are true when they equal 1 and false otherwise, so "+1" is true and
  // "2" is false. The word "true" as a text, an empty text, a floating 1.0 and null give no value,
  // which lets a caller tell "not sent" from "false".
  const Case cases[] = {
      {"1", true},          {Json(1), true},         {Json(true), true},    {"0", false},
      {"2", false},         {"+1", true},            {Json(0), false},      {Json(false), false},
      {"true", std::nullopt}, {"", std::nullopt},    {Json(1.0), std::nullopt},
      {Json(18446744073709551615u), std::nullopt},  {Json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bool_param(one_field(c.value), "field"), c.expected) << c.value.dump();
  }
  EXPECT_EQ(bool_param(Json::object(), "field"), std::nullopt);
}

TEST(ParamHelpers, RowsParamLinesUpObjectsByColumnName) {
  std::vector<std::string> columns = {"name", "id"};
  // Five elements go in and four rows come out. Objects are arranged in the order of the columns,
  // a key that is absent becomes null and an unknown key such as "extra" is dropped. The bare 5 is
  // no row and is left out, while the list ["x", 3] passes through as it stands.
  Json sent = Json::parse(R"([{"id": 1, "name": "a"}, {"id": 2}, 5, ["x", 3], {"id": 4, "name": "d", "extra": 9}])");
  // The same rows as one JSON text: the helper takes a parameter as a real list or as its
  // serialized form, and both must give equal rows.
  Json text = sent.dump();
  for (const Json& value : {sent, text}) {
    auto rows = rows_param(&value, columns);
    // Stops the test on a wrong count, because the checks below index up to rows[3].
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], Json::parse(R"(["a", 1])"));
    EXPECT_EQ(rows[1], Json::parse(R"([null, 2])"));
    EXPECT_EQ(rows[2], Json::parse(R"(["x", 3])"));
    EXPECT_EQ(rows[3], Json::parse(R"(["d", 4])"));
  }
  Json not_json = "[{";
  Json object = Json::object();
  EXPECT_TRUE(rows_param(&not_json, columns).empty());
  EXPECT_TRUE(rows_param(&object, columns).empty());
  EXPECT_TRUE(rows_param(nullptr, columns).empty());
}

TEST(ParamHelpers, StringListAndObjectParams) {
  // A list with a non-text member is treated differently by form: sent as a JSON text it is
  // refused whole, sent as a real list it keeps "a" and drops the 1.
  Json mixed_text = R"(["a", 1])";
  Json mixed_list = Json::parse(R"(["a", 1])");
  Json texts = R"(["a", "b"])";
  EXPECT_TRUE(string_list_param(&mixed_text).empty());
  EXPECT_EQ(string_list_param(&mixed_list), (std::vector<std::string>{"a"}));
  EXPECT_EQ(string_list_param(&texts), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_list_param(nullptr).empty());

  // "null" is a text that parses, but not to an object, so the answer is the same empty object
  // that a list or a null pointer gives.
  Json null_text = "null";
  Json list = Json::array({1});
  Json object_text = R"({"id": 7})";
  Json object = Json{{"id", "x"}};
  EXPECT_EQ(object_param(&null_text), Json::object());
  EXPECT_EQ(object_param(&list), Json::object());
  EXPECT_EQ(object_param(&object_text), (Json{{"id", 7}}));
  EXPECT_EQ(object_param(&object), object);
  EXPECT_EQ(object_param(nullptr), Json::object());
}

TEST(ParamHelpers, RequiredAndOptionalParams) {
  // A single space counts as present. An empty text, a number and an absent key share one
  // "Missing" message, so a caller cannot tell these three apart.
  Json params = {{"table", "t"}, {"blank", " "}, {"empty", ""}, {"number", 5}};
  EXPECT_EQ(*required_param(params, "table"), "t");
  EXPECT_EQ(*required_param(params, "blank"), " ");
  EXPECT_EQ(required_param(params, "empty").error(), "Missing empty.");
  EXPECT_EQ(required_param(params, "number").error(), "Missing number.");
  EXPECT_EQ(required_param(params, "absent").error(), "Missing absent.");
  EXPECT_EQ(optional_param(params, "number"), "");
  EXPECT_EQ(optional_param(params, "table"), "t");
}

// The envelopes are compared as serialized text, so the order of the keys is checked along with
// their values.
TEST(Envelopes, KeysAndShapes) {
  EXPECT_EQ(json_success(Json{{"ok", true}}).dump(), R"({"data":{"ok":true},"success":true})");
  EXPECT_EQ(json_error("No.").dump(), R"({"data":{"message":"No."},"success":false})");
  EXPECT_EQ(json_error_with_sql("No.", "SELECT 1").dump(),
            R"({"data":{"message":"No.","sql":"SELECT 1"},"success":false})");
}

using DispatchTest = testing::ActionsTest;

// An unknown action is still an answered request: the Result is ok and the envelope inside it
// carries success false. Names are matched exactly, so another letter case or a space in place of
// the underscore does not select an action.
TEST_F(DispatchTest, UnknownOrMissingSubActionIsAFailureEnvelope) {
  for (const Json& sub_action : {Json("SQL_RUN"), Json(""), Json(5), Json("tables list")}) {
    auto reply = dispatch_action(*state_, Json{{"sub_action", sub_action}});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, json_error("Invalid sub_action.")) << sub_action.dump();
  }
  auto reply = dispatch_action(*state_, Json::object());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, json_error("Invalid sub_action."));
  EXPECT_EQ(*dispatch_action(*state_, Json("text")), json_error("Invalid sub_action."));
}

TEST_F(DispatchTest, WithoutAConnection) {
  // Listing tables is the one action tried here that succeeds without a connection: it answers
  // with empty names and zero totals.
  Json empty_list = data_of("tables_list");
  EXPECT_EQ(empty_list, Json::parse(R"({"database":"","prefix":"","table_count":0,"tables":[],
      "total_rows":0,"total_rows_label":"0","total_size_bytes":0,"total_size_label":"0 B"})"));
  const std::string not_connected = "Not connected. Open Connect and choose a database.";
  EXPECT_EQ(rejection("table_structure", {{"table", "t"}}), not_connected);
  EXPECT_EQ(rejection("table_browse", {{"table", "t"}}), not_connected);
  EXPECT_EQ(rejection("column_values", {{"table", "t"}, {"column", "c"}}), not_connected);
  EXPECT_EQ(rejection("sql_run", {{"sql", "SELECT 1"}}), not_connected);
  EXPECT_EQ(rejection("sql_export", {{"sql", "SELECT 1"}}), not_connected);
  EXPECT_EQ(rejection("table_export", {{"table", "t"}}), not_connected);
  // table_import and cell_update also stand behind the Edit-Mode gate, so the mode is turned on to
  // leave the connection rule as the one that answers.
  set_edit_mode(true);
  EXPECT_EQ(rejection("table_import", {{"table", "t"}, {"columns", "[\"a\"]"}}), not_connected);
  EXPECT_EQ(rejection("cell_update", {{"table", "t"}, {"column", "c"}}), not_connected);
}

TEST_F(DispatchTest, MissingRequiredParametersAreRejected) {
  // With a database open, the connection rule is satisfied and the parameter checks are what
  // answers.
  connect_sqlite(db_path_);
  EXPECT_EQ(rejection("table_structure", {{"table", 5}}), "Missing table.");
  EXPECT_EQ(rejection("table_browse"), "Missing table.");
  EXPECT_EQ(rejection("sql_run", {{"sql", ""}}), "Missing sql.");
  EXPECT_EQ(rejection("column_values", {{"table", "t"}}), "Missing column.");
  EXPECT_EQ(rejection("saved_delete"), "Missing id.");
  // A blank name is present and reaches the database, which has no such table.
  EXPECT_EQ(rejection("table_structure", {{"table", " "}}), "Query returned no rows");
}

TEST_F(DispatchTest, EditModeGateComesBeforeTheParameters) {
  connect_sqlite(db_path_);
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  exec("INSERT INTO t VALUES (1, 'a')");
  set_edit_mode(false);
  // No parameters are sent, yet the answer is about Edit-Mode and not about a missing table, which
  // shows that the gate runs first.
  EXPECT_EQ(envelope_error("cell_update"), "Edit-Mode is off.");
  EXPECT_EQ(envelope_error("table_import", {{"table", "t"}, {"columns", "[\"name\"]"}, {"rows", "[[\"b\"]]"}}),
            "Edit-Mode is off.");
  EXPECT_EQ(envelope_error("cell_update", {{"table", "t"}, {"column", "name"}, {"value", "b"}, {"pk", R"({"id": 1})"}}),
            "Edit-Mode is off.");
  // The refused calls above included a complete import and a complete update, so the row count and
  // the name prove that neither wrote anything.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), 1);
  EXPECT_EQ(scalar("SELECT name FROM t"), "a");
  set_edit_mode(true);
  // The same empty call as before the switch now gets as far as the parameter check.
  EXPECT_EQ(rejection("cell_update"), "Missing table.");
}

// A JSON text of lists nested `depth` levels deep, the innermost holding one
// text, inside an outer list: a hostile rows or key parameter.
std::string deeply_nested_text(std::size_t depth) {
  // The result has depth + 1 levels of lists: a depth of 3 gives [[[["x"]]]].
  return "[" + std::string(depth, '[') + "\"x\"" + std::string(depth, ']') + "]";
}

TEST(ParamHelpers, TextsNestedTooDeeplyCountAsTextsThatDoNotParse) {
  Json rows = deeply_nested_text(200000);
  Json pk = "{\"id\":" + deeply_nested_text(200000) + "}";
  Json names = deeply_nested_text(200000);
  EXPECT_TRUE(rows_param(&rows, {"a"}).empty());
  EXPECT_EQ(object_param(&pk), Json::object());
  EXPECT_TRUE(string_list_param(&names).empty());
  // The counterpart to the deep texts: modest nesting still parses, and the outer list holds one
  // inner list, hence one row.
  Json shallow = deeply_nested_text(3);
  EXPECT_EQ(rows_param(&shallow, {"a"}).size(), 1u);
}

TEST_F(DispatchTest, DeeplyNestedRowsAndKeysChangeNothing) {
  connect_sqlite(db_path_);
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  exec("INSERT INTO t VALUES (1, 'a')");
  set_edit_mode(true);
  // The refused rows text counts as no rows, so the import itself succeeds and reports zero
  // inserted.
  Json imported = data_of("table_import", {{"table", "t"}, {"columns", "[\"name\"]"}, {"rows", deeply_nested_text(200000)}});
  EXPECT_EQ(imported["inserted"], 0);
  // The refused key text becomes an empty object, and an update without a key is rejected instead
  // of touching rows.
  std::string key = "{\"id\":" + deeply_nested_text(200000) + "}";
  EXPECT_EQ(rejection("cell_update", {{"table", "t"}, {"column", "name"}, {"value", "b"}, {"pk", key}}),
            "Primary key required for cell update.");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), 1);
  EXPECT_EQ(scalar("SELECT name FROM t"), "a");
}

TEST_F(DispatchTest, QueryLengthLimitCountsBytes) {
  connect_sqlite(db_path_);
  std::string select = "SELECT 1";
  // Pads the 8 bytes of the query with 19992 spaces to reach exactly 20000, the longest accepted
  // length; one more space goes over. The trailing spaces are gone from the answered SQL, so the
  // length is measured before they are trimmed.
  std::string exact = select + std::string(20000 - select.size(), ' ');
  std::string over = exact + " ";
  EXPECT_EQ(data_of("sql_run", {{"sql", exact}})["sql"], "SELECT 1 LIMIT 200");
  EXPECT_EQ(envelope_error("sql_run", {{"sql", over}}), "Query is too long.");
  EXPECT_EQ(envelope_error("sql_export", {{"sql", over}}), "Query is too long.");
}

TEST_F(DispatchTest, AiChatWithoutAUsableProviderAnswersWithTheSettingsHint) {
  // The custom provider has no base URL by default, so it is never ready
  // and no request leaves the host.
  state_->store.ai.active_provider = "custom";
  // The message list is complete, so the answer is about the provider and not about the
  // parameters.
  EXPECT_EQ(envelope_error("ai_chat", {{"messages", "[{\"role\":\"user\",\"content\":\"Hi\"}]"}}),
            "Configure an AI provider in AI settings first.");
}

}  // namespace
}  // namespace qb
