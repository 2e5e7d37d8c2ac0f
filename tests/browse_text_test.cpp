// A SQLite page in table order has its reply written as its rows are read.
// That reply must read exactly as the reply built from row objects, for
// every kind of cell, every paging and every byte budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "handlers/browse.h"
#include "handlers/dispatch.h"
#include "support/actions_fixture.h"
#include "support/recording_stream.h"

namespace qb {
namespace {

// The data of a reply, without its timing.
Json timeless(Json data) {
  if (data.is_object()) data.erase("elapsed_ms");
  return data;
}

// The members in which two replies' data differ, each shown shortened;
// empty when they read the same.
std::string differences(const Json& written, const Json& built) {
  auto shown = [](const Json* value) { return value ? value->dump().substr(0, 160) : std::string("(none)"); };
  std::string found;
  Json a = timeless(written), b = timeless(built);
  if (!a.is_object() || !b.is_object()) return a == b ? "" : shown(&a) + " against " + shown(&b);
  Json keys = a;
  keys.update(b);
  for (const auto& [key, unused] : keys.items()) {
    const Json* left = a.contains(key) ? &a[key] : nullptr;
    const Json* right = b.contains(key) ? &b[key] : nullptr;
    if (left && right && *left == *right) continue;
    found += key + ": " + shown(left) + " against " + shown(right) + "\n";
  }
  return found;
}

// The keys of a reply's envelope and of its data, in the order the text
// writes them.
std::vector<std::string> keys_in_text_order(std::string_view text) {
  OrderedJson reply = OrderedJson::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  if (reply.contains("data") && reply["data"].is_object()) {
    for (const auto& [key, value] : reply["data"].items()) keys.push_back("data." + key);
  }
  return keys;
}

BrowseRequest request_for(const std::string& table) {
  BrowseRequest request;
  request.table = table;
  return request;
}

class BrowseText : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    create_hard_cells();
    exec("CREATE TABLE \"we\"\"ird name\" (\"the key\" TEXT PRIMARY KEY, \"Ä\" INTEGER, \"a\" INTEGER)");
    exec("INSERT INTO \"we\"\"ird name\" VALUES ('k1', 1, 2), ('k2', 3, 4)");
    exec("CREATE TABLE empty_one (x)");
    exec("CREATE VIEW cells_view AS SELECT t, id FROM cells");
  }

  DbConnection& connection() { return *state_->connection; }
};

TEST_F(BrowseText, TheWrittenReplyReadsAsTheBuiltOne) {
  const Json cases[] = {
      {{"table", "cells"}},
      {{"table", "cells"}, {"page", 2}, {"per_page", 4}},
      {{"table", "cells"}, {"page", 3}, {"per_page", 3}},
      {{"table", "cells"}, {"page", 99}},
      {{"table", "cells"}, {"per_page", 0}},
      {{"table", "cells"}, {"per_page", -5}, {"page", -1}},
      {{"table", "cells"}, {"per_page", 4}, {"last_page", true}},
      {{"table", "cells"}, {"search", "   "}},
      {{"table", "we\"ird name"}},
      {{"table", "empty_one"}, {"last_page", true}},
      {{"table", "cells_view"}, {"per_page", 2}},
  };
  for (bool edit_mode : {false, true}) {
    set_edit_mode(edit_mode);
    for (Json params : cases) {
      SCOPED_TRACE(params.dump() + (edit_mode ? " in Edit-Mode" : ""));
      params["sub_action"] = "table_browse";
      auto built = dispatch_action(*state_, params);
      auto text = dispatch_action_text(*state_, params);
      ASSERT_TRUE(built.ok()) << built.error();
      ASSERT_TRUE(text.ok()) << text.error();
      Json written = Json::parse(text->view());
      EXPECT_EQ(written["success"], true);
      EXPECT_EQ(differences(written["data"], (*built)["data"]), "");
      EXPECT_TRUE(written["data"]["elapsed_ms"].is_number());
      // The keys stand in the order of the built reply's text, which a
      // sorted object gives, the envelope's as well as the page's.
      EXPECT_EQ(keys_in_text_order(text->view()), keys_in_text_order(dump_json(*built)));
    }
  }
}

TEST_F(BrowseText, OnlyPagesInTableOrderAreWrittenAsRead) {
  EXPECT_TRUE(browse_table_text(connection(), request_for("cells")).has_value());
  BrowseRequest sorted = request_for("cells");
  sorted.order_by = "t";
  BrowseRequest searching = request_for("cells");
  searching.search = "plain";
  EXPECT_FALSE(browse_table_text(connection(), sorted).has_value());
  EXPECT_FALSE(browse_table_text(connection(), searching).has_value());

  // A missing table fails as the built reply does; so does a name that is
  // no identifier, which the general path refuses in its own words.
  for (const char* table : {"no_such_table", ""}) {
    Json params = {{"sub_action", "table_browse"}, {"table", table}};
    auto built = dispatch_action(*state_, params);
    auto text = dispatch_action_text(*state_, params);
    ASSERT_EQ(built.ok(), text.ok()) << table;
    if (built.ok()) {
      EXPECT_EQ(differences(Json::parse(text->view()), *built), "") << table;
    } else {
      EXPECT_EQ(text.error(), built.error()) << table;
    }
  }
}

TEST_F(BrowseText, StopsAtTheSameRowAsTheBuiltReplyForEveryBudget) {
  exec("CREATE TABLE long_rows (id INTEGER PRIMARY KEY, body TEXT)");
  exec("INSERT INTO long_rows (body) WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 30)"
       " SELECT replace(hex(zeroblob(90 + value % 7)), '00', 'x') FROM n");
  BrowseRequest request = request_for("long_rows");
  // From no room for a row to room for them all, a byte at a time.
  const std::size_t base = kReplyEnvelopeBytes;
  for (std::size_t cap = base; cap < base + 3400; cap += 1) {
    auto built = browse_table(connection(), request, cap);
    auto text = browse_table_text(connection(), request, cap);
    ASSERT_TRUE(built.ok() && text && text->ok()) << cap;
    Json data = Json::parse((*text)->view())["data"];
    ASSERT_EQ(differences(data, *built), "") << "budget " << cap;
  }
}

TEST_F(BrowseText, ALongPageStreamsAndEndsWhole) {
  // Fifty rows of 200,000 bytes: the page passes a stream part several
  // times, and the budget cuts it after the stream has begun.
  exec("CREATE TABLE big_rows (id INTEGER PRIMARY KEY, body TEXT)");
  exec("INSERT INTO big_rows (body) WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 50)"
       " SELECT replace(hex(zeroblob(100000)), '00', 'yy') || value FROM n");
  BrowseRequest request = request_for("big_rows");
  for (std::size_t cap : {kMaxReplyBytes, kReplyEnvelopeBytes + 9 * 1000 * 1000 + 5}) {
    SCOPED_TRACE(cap);
    testing::RecordingStream stream;
    std::optional<Result<JsonText>> text;
    {
      ScopedReplyStream installed(&stream);
      text = browse_table_text(connection(), request, cap);
    }
    ASSERT_TRUE(text && text->ok());
    const JsonText& reply = **text;
    EXPECT_TRUE(reply.streamed().begun);
    EXPECT_FALSE(reply.streamed().broken);
    EXPECT_GE(stream.parts.size(), 2u);
    const std::string whole = stream.whole(reply);
    Json data = Json::parse(whole)["data"];
    auto built = browse_table(connection(), request, cap);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(differences(data, *built), "");
    // The figures known after the rows sort before them: filled in after
    // the stream took the rows, they read as the built reply's.
    EXPECT_EQ(keys_in_text_order(whole), keys_in_text_order(dump_json(Json{{"data", *built}, {"success", true}})));
    EXPECT_TRUE(data["has_more"].get<bool>());
    EXPECT_EQ(data["truncated"], cap != kMaxReplyBytes);
  }
}

}  // namespace
}  // namespace qb
