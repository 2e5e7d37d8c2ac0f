// Walking the pages of a table, forward or backward, shows every row once,
// on every SQL engine, whatever the sort: sorted by a column full of ties in
// both directions, unsorted and searching, while another client changes
// rows between two pages. The pages put together read as the page's query
// without its LIMIT reads the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_engine_fixture.h"

namespace qb {
namespace {

constexpr int kRows = 120;
constexpr int kPerPage = 9;
constexpr int kPages = (kRows + kPerPage - 1) / kPerPage;

class PageWalk : public testing::ScratchEngineTest {
protected:
  PageWalk() : ScratchEngineTest(/*edit_mode=*/false) {}

  void SetUp() override {
    ScratchEngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // Four values of grp over 120 rows: every page of a sort by it is ties.
    std::string values;
    for (int id = 1; id <= kRows; ++id) {
      if (!values.empty())
        values += ", ";
      values += "(" + std::to_string(id) + ", " + std::to_string(id * 7 % 4) +
                ", 'row " + std::to_string(id) + "', 'c" +
                std::to_string(1000 + (id * 37) % kRows) + "', 0)";
    }
    const std::string columns = " (id, grp, note, code, extra) VALUES ";
    exec("CREATE TABLE ties (id INTEGER PRIMARY KEY, grp INTEGER, note "
         "VARCHAR(40), code VARCHAR(10), extra INTEGER)");
    exec("INSERT INTO ties" + columns + values);
    // No primary key: a unique index on a NOT NULL column tells the rows
    // apart, and one on a column that may be NULL does not.
    exec("CREATE TABLE coded (id INTEGER, grp INTEGER, note VARCHAR(40), code "
         "VARCHAR(10) NOT NULL, extra INTEGER)");
    exec("CREATE UNIQUE INDEX coded_loose ON coded (id)");
    exec("CREATE UNIQUE INDEX coded_code ON coded (code)");
    exec("INSERT INTO coded" + columns + values);
    // No key at all.
    exec("CREATE TABLE bare (id INTEGER, grp INTEGER, note VARCHAR(40), code "
         "VARCHAR(10), extra INTEGER)");
    exec("INSERT INTO bare" + columns + values);
    exec("CREATE VIEW ties_view AS SELECT grp, note, id FROM ties");
    if (is(Engine::Sqlite)) {
      // A table without a rowid whose index holds every column: SQLite
      // scans the index, in the order of the column that changes.
      exec("CREATE TABLE covered (id INTEGER PRIMARY KEY, grp INTEGER) WITHOUT "
           "ROWID");
      exec("CREATE INDEX covered_grp ON covered (grp)");
      exec("INSERT INTO covered SELECT id, grp FROM ties");
    }
    auto other = open_connection(engine(), scratch_->config());
    ASSERT_TRUE(other.ok()) << other.error();
    other_ = std::move(*other);
  }

  void TearDown() override {
    other_.reset();
    ScratchEngineTest::TearDown();
  }

  struct Walk {
    std::string table;
    std::string order_by;
    std::string order;
    std::string search;
  };

  Json page(const Walk &walk, int number) {
    return data_of("table_browse", {{"table", walk.table},
                                    {"page", number},
                                    {"per_page", kPerPage},
                                    {"order_by", walk.order_by},
                                    {"order", walk.order},
                                    {"search", walk.search}});
  }

  // Each row's id, page by page in the order given, the pages put back in
  // page order; `between` runs before each page.
  std::vector<std::string> ids_of(const Walk &walk,
                                  const std::vector<int> &numbers,
                                  const std::function<void(int)> &between,
                                  std::string &sql) {
    std::vector<std::vector<std::string>> pages(kPages + 1);
    for (int number : numbers) {
      if (between)
        between(number);
      Json reply = page(walk, number);
      if (number == 1)
        sql = reply["sql"].get<std::string>();
      for (const Json &row : reply["rows"])
        pages[static_cast<std::size_t>(number)].push_back(row["id"].dump());
    }
    std::vector<std::string> ids;
    for (const auto &rows : pages)
      ids.insert(ids.end(), rows.begin(), rows.end());
    return ids;
  }

  // The ids as the page's query reads the whole table, without its LIMIT.
  std::vector<std::string> whole_query_ids(const std::string &page_sql) {
    std::string sql = page_sql.substr(0, page_sql.rfind(" LIMIT "));
    auto rows = query_rows(*state_->connection, sql);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error());
    std::vector<std::string> ids;
    if (rows.ok()) {
      for (const Json &row : rows->rows)
        ids.push_back(row["id"].dump());
    }
    return ids;
  }

  // Another client changes rows seen and rows not yet seen before each page
  // after the first, in a column that neither the sort nor the key is.
  std::function<void(int)> changing(const std::string &table,
                                    const std::string &column = "extra") {
    return [this, table, column](int number) {
      if (number == 1)
        return;
      for (int id : {number * kPerPage - 3, (number * 5) % kRows + 1,
                     kRows + 1 - number}) {
        auto done =
            execute_sql(*other_, "UPDATE " + table + " SET " + column + " = " +
                                     std::to_string(number % 4) +
                                     " WHERE id = " + std::to_string(id));
        ASSERT_TRUE(done.ok()) << done.error();
      }
    };
  }

  void expect_each_row_once(const Walk &walk,
                            const std::function<void(int)> &between) {
    std::vector<int> forward(kPages), backward(kPages);
    for (int number = 1; number <= kPages; ++number)
      forward[number - 1] = number;
    std::reverse_copy(forward.begin(), forward.end(), backward.begin());
    for (const auto &[name, numbers] :
         {std::pair{"forward", forward}, std::pair{"backward", backward}}) {
      SCOPED_TRACE(std::string(name) + " through " + walk.table + " by '" +
                   walk.order_by + "' " + walk.order +
                   (walk.search.empty() ? "" : " searching " + walk.search));
      std::string sql;
      std::vector<std::string> ids = ids_of(walk, numbers, between, sql);
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(),
                static_cast<std::size_t>(kRows));
      EXPECT_EQ(ids, whole_query_ids(sql)) << sql;
    }
  }

  std::unique_ptr<DbConnection> other_;
};

TEST_P(PageWalk, EveryRowOnceWhileAnotherClientChangesRows) {
  for (const char *table : {"ties", "coded"}) {
    for (const char *order : {"asc", "desc"})
      expect_each_row_once({table, "grp", order, ""}, changing(table));
    expect_each_row_once({table, "", "", ""}, changing(table));
    expect_each_row_once({table, "grp", "desc", "row"}, changing(table));
  }
  if (is(Engine::Sqlite)) {
    expect_each_row_once({"covered", "", "", ""}, changing("covered", "grp"));
  }
}

TEST_P(PageWalk, EveryRowOnceWithoutAKey) {
  for (const char *table : {"bare", "ties_view"}) {
    for (const char *order : {"asc", "desc"})
      expect_each_row_once({table, "grp", order, ""}, {});
    expect_each_row_once({table, "", "", ""}, {});
    expect_each_row_once({table, "grp", "asc", "row"}, {});
  }
}

// The order ends with what tells the rows apart, and the reply still names
// only the primary key.
TEST_P(PageWalk, TheOrderEndsWithTheKey) {
  auto quoted = [&](const std::string &name) {
    return is(Engine::MySql) ? "`" + name + "`" : "\"" + name + "\"";
  };
  struct Case {
    std::string table, order_by, order, sql_order;
    std::vector<std::string> pk_columns;
  };
  const std::string rowid_or = is(Engine::Sqlite) ? "rowid" : "";
  std::vector<Case> cases = {
      {"ties",
       "grp",
       "desc",
       " ORDER BY " + quoted("grp") + " DESC, " +
           (is(Engine::Sqlite) ? "rowid" : quoted("id")) + " DESC",
       {"id"}},
      {"ties",
       "id",
       "asc",
       " ORDER BY " + quoted("id") + " ASC" +
           (is(Engine::Sqlite) ? ", rowid ASC" : ""),
       {"id"}},
      {"coded",
       "grp",
       "asc",
       " ORDER BY " + quoted("grp") + " ASC, " +
           (is(Engine::Sqlite) ? "rowid" : quoted("code")) + " ASC",
       {}},
      {"ties_view",
       "",
       "",
       " ORDER BY " + quoted("grp") + " ASC, " + quoted("note") + " ASC, " +
           quoted("id") + " ASC",
       {}},
  };
  if (!is(Engine::Sqlite)) {
    cases.push_back(
        {"ties", "", "", " ORDER BY " + quoted("id") + " ASC", {"id"}});
    cases.push_back(
        {"bare",
         "note",
         "asc",
         " ORDER BY " + quoted("note") + " ASC, " +
             (is(Engine::Postgres)
                  ? std::string("ctid")
                  : quoted("id") + " ASC, " + quoted("grp") + " ASC, " +
                        quoted("code") + " ASC, " + quoted("extra")) +
             " ASC",
         {}});
  } else {
    cases.push_back({"ties", "", "", "", {"id"}});
    cases.push_back({"covered", "", "", " ORDER BY \"id\" ASC", {"id"}});
  }
  for (const Case &item : cases) {
    SCOPED_TRACE(item.table + " by '" + item.order_by + "' " + item.order);
    Json reply = page({item.table, item.order_by, item.order, ""}, 2);
    EXPECT_EQ(reply["sql"], "SELECT * FROM " + quoted(item.table) +
                                item.sql_order + " LIMIT 9 OFFSET 9");
    EXPECT_EQ(reply["pk_columns"], Json(item.pk_columns));
    EXPECT_EQ(reply["rows"].size(), 9u);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PageWalk,
                         ::testing::Values(Engine::Sqlite, Engine::MySql,
                                           Engine::Postgres),
                         testing::engine_test_name);

} // namespace
} // namespace qb
