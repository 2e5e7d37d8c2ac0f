// A sorted page past the middle of its rows is read from the other end, in
// the reverse order, and its rows put back in the page's order: on SQLite
// and, where the count is exact, on MariaDB and PostgreSQL. The page must
// show exactly the rows of the page's own ORDER BY ... LIMIT ... OFFSET
// query, ties and NULLs included, in both directions, with and without a
// search, wherever the page lies and in whatever order the pages are
// visited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "db/connection.h"
#include "handlers/browse.h"
#include "support/actions_fixture.h"
#include "support/scratch_engine_fixture.h"

namespace qb {
namespace {

class SortedPageFromTheEnd : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    // 103 rows: the sort column repeats every seven rows and is NULL in
    // every eleventh; no index on it.
    exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT)");
    exec("INSERT INTO items (name, note) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 103)"
         " SELECT CASE WHEN i % 11 = 0 THEN NULL ELSE 'name ' || (i * 5 % 7) END,"
         " CASE WHEN i % 3 = 0 THEN 'odd' ELSE 'even' END FROM n");
  }

  // The rows of the page's own query, read directly.
  Json expected_rows(const std::string& direction, const std::string& where, std::int64_t per_page,
                     std::int64_t offset) {
    auto rows = query_rows(*state_->connection, "SELECT * FROM items" + where + " ORDER BY name " + direction +
                                                    ", rowid " + direction + " LIMIT " + std::to_string(per_page) +
                                                    " OFFSET " + std::to_string(offset));
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? Json(rows->rows) : Json(nullptr);
  }
};

TEST_F(SortedPageFromTheEnd, ShowsTheRowsOfThePagesOwnQuery) {
  struct Search {
    const char* term;
    const char* where;
    std::int64_t total;
  };
  const Search searches[] = {{"", "", 103}, {"odd", " WHERE note LIKE '%odd%'", 34}};
  for (const char* direction : {"ASC", "DESC"}) {
    for (const Search& search : searches) {
      for (std::int64_t per_page : {10, 7, 1}) {
        const std::int64_t pages = (search.total - 1) / per_page + 1;
        // From the last page back, then past the end: no page finds the end
        // of the page before it kept, so each is placed by its offset.
        for (std::int64_t page = pages + 1; page >= 1; --page) {
          SCOPED_TRACE(std::string(direction) + " search '" + search.term + "' per page " +
                       std::to_string(per_page) + " page " + std::to_string(page));
          Json params = {{"table", "items"}, {"order_by", "name"}, {"order", direction},
                         {"page", page},     {"per_page", per_page}, {"search", search.term}};
          Json data = data_of("table_browse", params);
          ASSERT_EQ(data["rows"], expected_rows(direction, search.where, per_page, (page - 1) * per_page));
          EXPECT_EQ(data["total"], search.total);
          EXPECT_EQ(data["has_more"], static_cast<std::int64_t>(data["rows"].size()) == per_page);
          EXPECT_EQ(data["sql"].get<std::string>().find("quillbox"), std::string::npos) << data["sql"];
        }
        // The last page asked for as such.
        Json last = data_of("table_browse", {{"table", "items"}, {"order_by", "name"}, {"order", direction},
                                             {"per_page", per_page}, {"search", search.term}, {"last_page", true}});
        EXPECT_EQ(last["page"], pages);
        EXPECT_EQ(last["rows"], expected_rows(direction, search.where, per_page, (pages - 1) * per_page));
      }
    }
  }
}

TEST_F(SortedPageFromTheEnd, PagesAfterAPageReadFromTheEndGoOnFromIt) {
  // A page read from the end keeps where it ends, and the page after it
  // goes on from there.
  for (std::int64_t page : {9, 10, 11}) {
    Json data = data_of("table_browse",
                        {{"table", "items"}, {"order_by", "name"}, {"page", page}, {"per_page", 10}});
    EXPECT_EQ(data["rows"], expected_rows("ASC", "", 10, (page - 1) * 10)) << page;
  }
  // A change of the file drops what was kept and the count: the pages are
  // placed by the new count.
  exec("DELETE FROM items WHERE id > 95");
  for (std::int64_t page : {10, 9}) {
    Json data = data_of("table_browse",
                        {{"table", "items"}, {"order_by", "name"}, {"page", page}, {"per_page", 10}});
    EXPECT_EQ(data["total"], 95);
    EXPECT_EQ(data["rows"], expected_rows("ASC", "", 10, (page - 1) * 10)) << page;
  }
}

TEST_F(SortedPageFromTheEnd, APageCutAtTheBudgetKeepsItsFirstRows) {
  exec("CREATE TABLE long_rows (id INTEGER PRIMARY KEY, name TEXT, body TEXT)");
  exec("INSERT INTO long_rows (name, body) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
       " SELECT 'n' || (i % 4), replace(hex(zeroblob(2000)), '00', 'x') FROM n");
  BrowseRequest request;
  request.table = "long_rows";
  request.order_by = "name";
  request.page = 4;
  request.per_page = 10;
  auto whole = query_rows(*state_->connection, "SELECT * FROM long_rows ORDER BY name, rowid LIMIT 10 OFFSET 30");
  ASSERT_TRUE(whole.ok());
  // Room for three of the page's rows of about 2 KB each.
  auto page = browse_table(*state_->connection, request, kReplyEnvelopeBytes + 7000);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ((*page)["truncated"], true);
  ASSERT_EQ((*page)["rows"].size(), 3u);
  for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ((*page)["rows"][index], whole->rows[index]) << index;
}

// The servers' pages, against the page's own query run directly. The sort
// column repeats every seven rows and is NULL in every eleventh, which the
// two servers place at opposite ends; the key breaks the ties.
class ServerPageFromTheEnd : public testing::ScratchEngineTest {
 protected:
  ServerPageFromTheEnd() : ScratchEngineTest(/*edit_mode=*/false) {}

  void SetUp() override {
    ScratchEngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string values;
    for (int id = 1; id <= 103; ++id) {
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(id) + ", " +
                (id % 11 == 0 ? std::string("NULL") : "'name " + std::to_string(id * 5 % 7) + "'") + ", '" +
                (id % 3 == 0 ? "odd" : "even") + "')";
    }
    exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20), note VARCHAR(10))");
    exec("INSERT INTO items (id, name, note) VALUES " + values);
    // Without a primary key, told apart by a unique index on a NOT NULL
    // column, or by the rows' address on PostgreSQL.
    exec("CREATE TABLE coded (id INTEGER NOT NULL, name VARCHAR(20), note VARCHAR(10))");
    exec("CREATE UNIQUE INDEX coded_id ON coded (id)");
    exec("INSERT INTO coded SELECT * FROM items");
    if (is(Engine::Postgres)) {
      exec("CREATE TABLE bare (id INTEGER, name VARCHAR(20), note VARCHAR(10))");
      exec("INSERT INTO bare SELECT * FROM items");
    }
  }

  // The rows of the page's own query, read directly.
  Json rows_of(const std::string& sql) {
    auto rows = query_rows(*state_->connection, sql);
    EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error());
    return rows.ok() ? Json(rows->rows) : Json(nullptr);
  }
};

TEST_P(ServerPageFromTheEnd, ShowsTheRowsOfThePagesOwnQuery) {
  struct Search {
    const char* term;
    std::int64_t total;
  };
  const Search searches[] = {{"", 103}, {"odd", 34}};
  std::vector<std::string> tables = {"items", "coded"};
  if (is(Engine::Postgres)) tables.push_back("bare");
  for (const std::string& table : tables) {
    for (const char* direction : {"asc", "desc"}) {
      for (const Search& search : searches) {
        for (std::int64_t per_page : {10, 7, 1}) {
          const std::int64_t pages = (search.total - 1) / per_page + 1;
          Json params = {{"table", table}, {"order_by", "name"}, {"order", direction},
                         {"per_page", per_page}, {"search", search.term}};
          std::string context = table + " " + direction + " search '" + search.term + "' per page " +
                                std::to_string(per_page);
          // The last page asked for as such, which is counted exactly.
          Json last_params = params;
          last_params["last_page"] = true;
          Json last = data_of("table_browse", last_params);
          ASSERT_EQ(last["page"], pages) << context;
          ASSERT_EQ(last["rows"], rows_of(last["sql"])) << context << ": " << last["sql"];
          EXPECT_EQ(last["total"], search.total) << context;
          // A search's count is exact: from past the end back to the
          // first page, each page is placed by its offset alone.
          if (*search.term == '\0') continue;
          for (std::int64_t page = pages + 1; page >= 1; --page) {
            SCOPED_TRACE(context + " page " + std::to_string(page));
            params["page"] = page;
            Json data = data_of("table_browse", params);
            ASSERT_EQ(data["rows"], rows_of(data["sql"])) << data["sql"];
            EXPECT_EQ(data["total"], search.total);
            EXPECT_EQ(data["has_more"], static_cast<std::int64_t>(data["rows"].size()) == per_page);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerPageFromTheEnd, ::testing::Values(Engine::MySql, Engine::Postgres),
                         testing::engine_test_name);

// MariaDB reads the far end of a larger table past a threshold taken from a
// sample of its key, which sorts only the rows on the threshold's side, in
// one scan of the table. The page must be the rows of its own query whatever
// the sample holds: when the threshold leaves too few rows, the page is read
// the usual way, in a second scan.
class MariaDbFarEndPastThreshold : public ServerPageFromTheEnd {
 protected:
  // The table scans the server made for the last page of `params` (its
  // count reads the key, not the table), with the page checked against its
  // own query.
  std::int64_t scans_for_last_page(Json params, const std::string& context) {
    params["last_page"] = true;
    const std::int64_t before = rows_scanned();
    Json last = data_of("table_browse", params);
    const std::int64_t scanned = rows_scanned() - before;
    EXPECT_EQ(last["rows"], rows_of(last["sql"])) << context << ": " << last["sql"];
    EXPECT_EQ(last["total"], kRows) << context;
    return scanned / kRows;
  }

  // The rows the session has read in table scans so far.
  std::int64_t rows_scanned() {
    Json status = rows_of("SHOW SESSION STATUS LIKE 'Handler_read_rnd_next'");
    return status.is_array() && status.size() == 1 ? std::stoll(status[0].value("Value", std::string("0"))) : -1;
  }

  static constexpr std::int64_t kRows = 12000;
};

TEST_P(MariaDbFarEndPastThreshold, ShowsTheRowsOfThePagesOwnQueryInOneScan) {
  // Names that repeat every 997 rows, NULL in every 13th row.
  exec("CREATE TABLE spread (id INTEGER PRIMARY KEY, name VARCHAR(20), note VARCHAR(10))");
  exec("INSERT INTO spread SELECT seq, IF(seq % 13 = 0, NULL, CONCAT('name ', seq * 7919 % 997)), 'n'"
       " FROM seq_1_to_12000");
  for (const char* direction : {"asc", "desc"}) {
    for (std::int64_t per_page : {50, 7}) {
      const std::string context = std::string(direction) + " per page " + std::to_string(per_page);
      EXPECT_EQ(scans_for_last_page({{"table", "spread"}, {"order_by", "name"}, {"order", direction},
                                     {"per_page", per_page}}, context), 1) << context;
    }
  }
}

TEST_P(MariaDbFarEndPastThreshold, AThresholdThatLeavesTooFewRowsFallsBackToTheUsualRead) {
  // Forty rows hold each end's values, all of them inside the sample's
  // first two ranges, so the threshold is one of them and leaves forty rows
  // where fifty are asked for; every other row is in the middle.
  exec("CREATE TABLE few (id INTEGER PRIMARY KEY, name VARCHAR(20), note VARCHAR(10))");
  exec("INSERT INTO few SELECT seq, IF(seq <= 40, 'zz far', IF(seq BETWEEN 375 AND 414, 'aa far',"
       " CONCAT('mm ', seq % 31))), 'n' FROM seq_1_to_12000");
  for (const char* direction : {"asc", "desc"}) {
    EXPECT_EQ(scans_for_last_page({{"table", "few"}, {"order_by", "name"}, {"order", direction}, {"per_page", 50}},
                                  direction), 2) << direction;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, MariaDbFarEndPastThreshold, ::testing::Values(Engine::MySql),
                         testing::engine_test_name);

}  // namespace
}  // namespace qb
