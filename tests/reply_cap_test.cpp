// The byte cap of every reply that carries rows, on each engine: the rows
// stop at the last whole row that fits, the reply says `truncated`, and the
// readers stop reading there instead of building everything first.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>
#include <string>

#include "common/json_writer.h"
#include "handlers/browse.h"
#include "handlers/dispatch.h"
#include "handlers/export_import.h"
#include "handlers/settings_actions.h"
#include "handlers/sql_run.h"
#include "handlers/structure.h"
#include "lib.h"
#include "support/bounded_wait.h"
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
      {"sql_run", [&](std::size_t cap) { return data_of_envelope(handle_sql_run(*state_->connection, query, false, cap)); },
       "rows", true},
      {"column_values",
       [&](std::size_t cap) {
         Json params{{"table", "long_rows"}, {"column", "body"}, {"limit", "80"}};
         return data_of_envelope(column_values(state_->connection.get(), params, state_->store.edit_mode, cap));
       },
       "values", false},
      {"table_export",
       [&](std::size_t cap) {
         return data_of_envelope(export_table(*state_->connection, "long_rows", state_->store.edit_mode, cap));
       },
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
using test::status_bytes;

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

// A file of a few kilobytes whose views make values far past the reply's
// budget: each value is measured before it is copied, so the reply leaves
// the rows out (and says so) while the host's memory stays within about
// twice what SQLite itself holds for them.
class HugeValues : public testing::ActionsTest {
 protected:
  static constexpr std::size_t kCap = std::size_t{8} << 20;
  // Two of these blobs are what SQLite holds for a row; their digits alone
  // would take five times the cap.
  static constexpr std::size_t kBlobBytes = std::size_t{20} << 20;

  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    const std::string blob = "randomblob(" + std::to_string(kBlobBytes) + ")";
    exec("CREATE VIEW two_blobs AS SELECT " + blob + " AS a, " + blob + " AS b");
    exec("CREATE VIEW long_text AS SELECT printf('%.*c', " + std::to_string(2 * kBlobBytes) + ", 'x') AS t");
    set_edit_mode(false);
  }

  static Json data_of_text(const Result<JsonText>& text) {
    EXPECT_TRUE(text.ok()) << text.error();
    if (!text.ok()) return Json();
    Json envelope = Json::parse(text->view());
    EXPECT_EQ(envelope["success"], true) << envelope.dump().substr(0, 300);
    return envelope["data"];
  }
  static Json data_of_envelope(const Result<Json>& envelope) {
    EXPECT_TRUE(envelope.ok()) << envelope.error();
    if (!envelope.ok()) return Json();
    EXPECT_EQ((*envelope)["success"], true) << envelope->dump().substr(0, 300);
    return (*envelope)["data"];
  }
};

TEST_F(HugeValues, AreLeftOutBeforeTheyAreCopied) {
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  struct Case {
    std::string what;
    std::function<Json()> data;
    const char* rows_key;
  };
  for (const char* view : {"two_blobs", "long_text"}) {
    BrowseRequest plain;
    plain.table = view;
    BrowseRequest sorted = plain;
    sorted.order_by = view == std::string("two_blobs") ? "a" : "t";
    const std::string query = std::string("SELECT * FROM ") + view;
    const std::vector<Case> cases = {
        {"a page written as it is read",
         [&] { return data_of_text(*browse_table_text(*state_->connection, plain, kCap)); }, "rows"},
        {"a sorted page",
         [&] {
           auto page = browse_table(*state_->connection, sorted, kCap);
           EXPECT_TRUE(page.ok()) << page.error();
           return page.ok() ? *page : Json();
         },
         "rows"},
        {"sql_run", [&] { return data_of_envelope(handle_sql_run(*state_->connection, query, false, kCap)); }, "rows"},
        {"sql_export", [&] { return data_of_text(handle_sql_export(*state_->connection, query, kCap)); }, "values"},
        {"table_export", [&] { return data_of_envelope(export_table(*state_->connection, view, state_->store.edit_mode, kCap)); }, "rows"},
    };
    for (const Case& item : cases) {
      SCOPED_TRACE(std::string(view) + ": " + item.what);
      Json data;
      sqlite3_memory_highwater(/*reset=*/1);
      std::size_t growth = peak_growth([&] { data = item.data(); });
      const auto held_by_sqlite = static_cast<std::size_t>(sqlite3_memory_highwater(/*reset=*/0));
      EXPECT_EQ(data["truncated"], true);
      EXPECT_EQ(data[item.rows_key].size(), 0u);
      EXPECT_GE(held_by_sqlite, 2 * kBlobBytes);
      // Beside what SQLite holds, the page takes less than one of the values.
      EXPECT_LT(growth, held_by_sqlite + kBlobBytes) << growth << " beside " << held_by_sqlite << " held by SQLite";
    }
  }
}

// The same views at the reply's real budget through the transport: a value
// that alone is larger than a whole reply never ends the host.
TEST_F(HugeValues, AtTheRealBudgetTheHostAnswersAndGoesOn) {
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  const std::string blob = "randomblob(" + std::to_string(kMaxReplyBytes / 2 + 1) + ")";
  exec("CREATE VIEW past_the_reply AS SELECT " + blob + " AS a, " + blob + " AS b");
  for (const Json& params : {Json{{"sub_action", "table_browse"}, {"table", "past_the_reply"}},
                             Json{{"sub_action", "sql_run"}, {"sql", "SELECT * FROM past_the_reply"}}}) {
    SCOPED_TRACE(params.dump());
    Json data;
    sqlite3_memory_highwater(/*reset=*/1);
    std::size_t growth = peak_growth([&] { data = data_of_text(dispatch_action_text(*state_, params)); });
    const auto held_by_sqlite = static_cast<std::size_t>(sqlite3_memory_highwater(/*reset=*/0));
    EXPECT_EQ(data["truncated"], true);
    EXPECT_EQ(data["rows"].size(), 0u);
    // SQLite itself holds the two values, and more where the page's order
    // (a view's every column) has it sort them; the host adds less than a
    // reply's budget beside that, so no value is copied past the budget.
    EXPECT_GE(held_by_sqlite, kMaxReplyBytes);
    EXPECT_LT(growth, held_by_sqlite + kMaxReplyBytes) << growth << " beside " << held_by_sqlite << " held by SQLite";
  }
  EXPECT_EQ(data_of_text(dispatch_action_text(*state_, {{"sub_action", "sql_run"}, {"sql", "SELECT 1 AS n"}}))
                ["rows"][0]["n"],
            1);
}

class NoDesktop : public HostPlatform {
 public:
  std::optional<std::string> pick_file(const PickerSpec&) override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

// Stop reaches a page of huge values while SQLite makes it.
TEST_F(HugeValues, StopEndsThePage) {
  exec("CREATE VIEW slow_blobs AS SELECT randomblob(" + std::to_string(kBlobBytes) +
       ") AS a, (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c) AS b");
  NoDesktop platform;
  const Json browse = {{"params", {{"action", "quillbox_ajax"}, {"sub_action", "table_browse"}, {"table", "slow_blobs"}}}};
  auto running = std::async(std::launch::async, [&] { return route_host_call(state_.get(), platform, "quillbox_ajax", browse); });
  ASSERT_TRUE(test::eventually([&] { return state_->command_stop.in_stoppable_call(); }))
      << "the page never reached SQLite";
  CommandReply stop = route_host_call(state_.get(), platform, "command_stop", Json::object());
  EXPECT_EQ(Json::parse(take_reply_text(stop).view()), Json(true));
  ASSERT_EQ(running.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the stop did not end the page";
  CommandReply stopped = running.get();
  Json answer = Json::parse(take_reply_text(stopped).view());
  EXPECT_EQ(stopped.resolved ? answer["data"]["message"] : answer, kStopped) << answer.dump();
}

// An allocation that fails while a reply is built ends that action with a
// text of its own; the host goes on, read-only as before and writable in
// Edit-Mode. The child process runs with no more address space than SQLite
// needs for the value, so building its reply fails.
TEST_F(HugeValues, AFailedAllocationEndsTheActionNotTheHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  exec("CREATE VIEW one_blob AS SELECT randomblob(" + std::to_string(4 * kBlobBytes) + ") AS a");
  EXPECT_EXIT(
      {
        rlimit room{};
        room.rlim_cur = room.rlim_max = status_bytes("VmSize") + 10 * kBlobBytes;
        setrlimit(RLIMIT_AS, &room);
        auto failed = dispatch_action_text(*state_, {{"sub_action", "sql_run"}, {"sql", "SELECT a FROM one_blob"}});
        bool answered = failed.ok() && failed->view().find(kOutOfMemory) != std::string::npos;
        auto next = dispatch_action_text(*state_, {{"sub_action", "sql_run"}, {"sql", "SELECT 1 AS n"}});
        bool goes_on = next.ok() && next->view().find("\"success\":true") != std::string::npos;
        state_->store.edit_mode = true;
        auto write = dispatch_action_text(*state_, {{"sub_action", "sql_run"}, {"sql", "CREATE TABLE later (n)"}});
        bool writable = write.ok() && write->view().find("\"success\":true") != std::string::npos;
        std::fprintf(stderr, "answered=%d goes_on=%d writable=%d %s\n", answered, goes_on, writable,
                     failed.ok() ? std::string(failed->view().substr(0, 200)).c_str() : failed.error().c_str());
        std::_Exit(answered && goes_on && writable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "answered=1 goes_on=1 writable=1");
}

}  // namespace
}  // namespace qb
