// The byte cap of every reply that carries rows, on each engine: the rows
// stop at the last whole row that fits, the reply says `truncated`, and the
// readers stop reading there instead of building everything first.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/json_writer.h"
#include "handlers/browse.h"
#include "handlers/dispatch.h"
#include "handlers/export_import.h"
#include "handlers/settings_actions.h"
#include "handlers/sql_run.h"
#include "handlers/structure.h"
#include "support/peak_memory.h"
#include "support/scratch_engine_fixture.h"

namespace qb {
namespace {

constexpr int kLongRows = 40;
// Room for about seven of the long rows besides the envelope.
constexpr std::size_t kTestCap = kReplyEnvelopeBytes + 8 * 1024;

std::string long_body(int id) {
  std::string digits = std::to_string(id);
  return std::string(4 - digits.size(), '0') + digits + std::string(1000, 'x');
}

class ReplyCap : public testing::ScratchEngineTest {
 protected:
  ReplyCap() : ScratchEngineTest(/*edit_mode=*/false) {}

  void make_long_rows() {
    exec("CREATE TABLE long_rows (id INTEGER PRIMARY KEY, body TEXT)");
    std::string values;
    for (int id = 1; id <= kLongRows; ++id) {
      values += (values.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", '" + long_body(id) + "')");
    }
    exec("INSERT INTO long_rows (id, body) VALUES " + values);
  }

  static Json data_of_envelope(const Result<Json>& envelope) {
    EXPECT_TRUE(envelope.ok()) << envelope.error();
    if (!envelope.ok()) return Json();
    EXPECT_EQ((*envelope)["success"], true) << envelope->dump().substr(0, 300);
    return (*envelope)["data"];
  }
};

struct RowAction {
  const char* name;
  // The action's data under the cap, and the key of its rows.
  std::function<Json(std::size_t cap)> data;
  const char* rows_key;
  // Whether the rows keep the table's order (the distinct values do not).
  bool ordered;
};

TEST_P(ReplyCap, EveryActionWithRowsStopsAtItsLastWholeRow) {
  make_long_rows();
  const std::string query = "SELECT id, body FROM long_rows ORDER BY id";
  const RowAction actions[] = {
      {"table_browse",
       [&](std::size_t cap) {
         BrowseRequest request;
         request.table = "long_rows";
         request.per_page = 200;
         request.order_by = "id";
         auto page = browse_table(*state_->connection, request, cap);
         EXPECT_TRUE(page.ok()) << page.error();
         return page.ok() ? *page : Json();
       },
       "rows", true},
      {"sql_run", [&](std::size_t cap) { return data_of_envelope(handle_sql_run(*state_, query, false, cap)); },
       "rows", true},
      {"column_values",
       [&](std::size_t cap) {
         Json params{{"table", "long_rows"}, {"column", "body"}, {"limit", "80"}};
         return data_of_envelope(column_values(*state_, params, cap));
       },
       "values", false},
      {"table_export", [&](std::size_t cap) { return data_of_envelope(export_table(*state_, "long_rows", cap)); },
       "rows", true},
  };
  for (const RowAction& action : actions) {
    SCOPED_TRACE(action.name);
    Json whole = action.data(kMaxReplyBytes);
    EXPECT_EQ(whole["truncated"], false);
    EXPECT_EQ(whole[action.rows_key].size(), static_cast<std::size_t>(kLongRows));

    Json cut = action.data(kTestCap);
    EXPECT_EQ(cut["truncated"], true);
    const Json& rows = cut[action.rows_key];
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 9u);
    EXPECT_LE(dump_json(cut).size(), kTestCap);
    for (std::size_t index = 0; index < rows.size(); ++index) {
      const Json& row = rows[index];
      const std::string body = row.contains("body") ? row["body"].get<std::string>() : row["value"].get<std::string>();
      ASSERT_EQ(body.size(), 1004u) << "every row is whole";
      if (action.ordered) {
        EXPECT_EQ(body, long_body(static_cast<int>(index) + 1));
      }
    }
  }
  // A page cut short says that more rows follow.
  BrowseRequest request;
  request.table = "long_rows";
  auto page = browse_table(*state_->connection, request, kTestCap);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ((*page)["has_more"], true);
}

TEST_P(ReplyCap, StructureKeepsItsLeadingColumns) {
  std::string columns = "id INTEGER PRIMARY KEY";
  const std::string stem = "column_with_a_rather_long_name_to_fill_the_structure_";
  for (int index = 100; index < 400; ++index) columns += ", " + stem + std::to_string(index) + " INTEGER";
  exec("CREATE TABLE wide (" + columns + ")");
  auto whole = describe_table(*state_->connection, "wide");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ((*whole)["truncated"], false);
  EXPECT_EQ((*whole)["columns"].size(), 301u);
  EXPECT_FALSE((*whole)["create_sql"].get<std::string>().empty());

  auto cut = describe_table(*state_->connection, "wide", kTestCap);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ((*cut)["truncated"], true);
  EXPECT_LE(dump_json(*cut).size(), kTestCap);
  const Json& kept = (*cut)["columns"];
  ASSERT_GT(kept.size(), 1u);
  EXPECT_LT(kept.size(), 301u);
  for (std::size_t index = 0; index < kept.size(); ++index) EXPECT_EQ(kept[index], (*whole)["columns"][index]);
  EXPECT_EQ((*cut)["create_sql"], "") << "a statement that does not fit whole is left out";
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplyCap, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

using test::peak_growth;
using test::reset_peak_memory;

class ReplyMemory : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    // A file of a few KB whose computed column makes a 1 MB text per row.
    exec("CREATE TABLE huge (id INTEGER PRIMARY KEY, t TEXT GENERATED ALWAYS AS (printf('%.*c', 1000000, 'x')))");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
         "INSERT INTO huge (id) SELECT i FROM n");
  }
};

TEST_F(ReplyMemory, ReadersStopAtTheBudgetInsteadOfBuildingEveryRow) {
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  constexpr std::size_t kCap = std::size_t{8} << 20;
  Json page;
  std::size_t growth = peak_growth([&] {
    BrowseRequest request;
    request.table = "huge";
    request.per_page = 200;
    auto browsed = browse_table(*state_->connection, request, kCap);
    ASSERT_TRUE(browsed.ok()) << browsed.error();
    page = std::move(*browsed);
  });
  EXPECT_EQ(page["truncated"], true);
  EXPECT_EQ(page["rows"].size(), 8u);
  // Two hundred rows would be 200 MB; the page holds 8 MB.
  EXPECT_LT(growth, 3 * kCap) << growth;
}

TEST_F(ReplyMemory, AReplyIsNotHeldTwiceWhileItIsWritten) {
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  Json params{{"sub_action", "table_browse"}, {"table", "huge"}, {"per_page", "100"}};
  std::size_t reply_size = 0;
  std::size_t growth = peak_growth([&] {
    auto text = dispatch_action_text(*state_, params);
    ASSERT_TRUE(text.ok()) << text.error();
    reply_size = text->size();
  });
  EXPECT_GT(reply_size, std::size_t{100} * 1000 * 1000);
  EXPECT_LT(growth, reply_size + reply_size / 2) << growth;
}

}  // namespace
}  // namespace qb
