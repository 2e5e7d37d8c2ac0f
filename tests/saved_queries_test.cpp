/*
 * Checks how saved queries are added, titled, capped, listed and deleted, both in memory and in
 * the JSON config file. Each fixture test starts from a store loaded out of a fresh folder, calls
 * the store functions on it, then compares that store with the file read back from disk. A test
 * may fill the in-memory list directly to set up a state; the file shows such entries only after a
 * call that saves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "settings/store.h"
#include "support/config_home.h"

namespace qb {
namespace {

using testing_support::fresh_product_folder;
using testing_support::read_file;

class SavedQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is made before load_store, which takes no path and so has to find it by itself.
    file_ = (fresh_product_folder() / "config.json").string();
    Result<AppStore> loaded = load_store();
    ASSERT_TRUE(loaded) << loaded.error();
    store_ = *loaded;
  }

  // Parses the file anew on each call, so a change that was made only in memory does not show
  // here.
  AppStore stored_file() { return *store_from_json(Json::parse(read_file(file_))); }

  std::string file_;
  AppStore store_;
};

// Repeats a whole multi-byte character, which the fill constructor of std::string cannot do as it
// repeats a single byte.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t index = 0; index < times; ++index) text += piece;
  return text;
}

std::vector<std::int64_t> created_of(const std::vector<SavedQuery>& queries) {
  std::vector<std::int64_t> times;
  for (const SavedQuery& query : queries) times.push_back(query.created);
  return times;
}

TEST_F(SavedQueries, AddsTrimmedAndSaves) {
  Result<SavedQuery> added = add_saved_query(store_, "  Top customers \n", "\n  SELECT * FROM customers;  \t");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->title, "Top customers");
  EXPECT_EQ(added->sql, "SELECT * FROM customers;");
  EXPECT_EQ(added->id.size(), 36u);
  // In the 8-4-4-4-12 text form of a UUID, index 14 is the version digit, after 8 + 1 + 4 + 1
  // characters.
  EXPECT_EQ(added->id[14], '4');
  EXPECT_LE(added->created, unix_now());
  EXPECT_GT(added->created, 1700000000);

  AppStore saved = stored_file();
  ASSERT_EQ(saved.saved_queries.size(), 1u);
  EXPECT_EQ(saved.saved_queries[0].id, added->id);
  EXPECT_EQ(saved.saved_queries[0].sql, added->sql);
}

TEST_F(SavedQueries, ChecksTheSqlBeforeAnyChange) {
  struct Case {
    std::string sql;
    std::string error;  // Empty: accepted.
  };
  // Trimming comes before both checks: U+3000 counts as white space, and 20000 bytes pass although
  // the padding makes them 20004.
  const std::vector<Case> cases = {
      {" \n\t\u3000 ", "SQL is empty."},
      {"", "SQL is empty."},
      {"  " + std::string(20000, 'x') + "\n ", ""},
      {std::string(20001, 'x'), "Query is too long."},
      // 10001 two-byte characters: fewer than 20000 characters, but 20002 bytes.
      {repeat("\u00e9", 10001), "Query is too long."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.sql.substr(0, 20));
    // Taken anew for each case, because an accepted case changes both the file and the count.
    const std::string before = read_file(file_);
    const std::size_t count = store_.saved_queries.size();
    Result<SavedQuery> added = add_saved_query(store_, "t", item.sql);
    if (item.error.empty()) {
      EXPECT_TRUE(added) << added.error();
      EXPECT_EQ(store_.saved_queries.size(), count + 1);
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error(), item.error);
      EXPECT_EQ(store_.saved_queries.size(), count);
      EXPECT_EQ(read_file(file_), before);
    }
  }
}

TEST_F(SavedQueries, MakesTitles) {
  struct Case {
    std::string title, sql, expected;
  };
  // 62 ASCII characters, so substr cuts at 48 characters as well as 48 bytes.
  const std::string sql60 = "SELECT id, name, email FROM customers WHERE active = 1 LIMIT 5";
  // A blank title falls back to the first 48 characters of the trimmed SQL, inner line breaks
  // included; a given title is cut at 120. Both limits count code points, not bytes: 48 of the
  // two-byte letters are 96 bytes, and 120 emoji are 480.
  const std::vector<Case> cases = {
      {"", "  SELECT 1  ", "SELECT 1"},
      {"   ", sql60, sql60.substr(0, 48)},
      {"", "SELECT\n  1", "SELECT\n  1"},
      {"", repeat("\u00e9", 60), repeat("\u00e9", 48)},
      {repeat("t", 121), "SELECT 1", repeat("t", 120)},
      {repeat("\U0001F600", 125), "SELECT 1", repeat("\U0001F600", 120)},
      {"  Named  ", "SELECT 1", "Named"},
  };
  for (const Case& item : cases) {
    Result<SavedQuery> added = add_saved_query(store_, item.title, item.sql);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->title, item.expected) << "title '" << item.title << "'";
  }
}

TEST_F(SavedQueries, KeepsTheNewestFifty) {
  for (int index = 0; index < 50; ++index) {
    // The fields are id, title, sql and created, so old-0 stands first with time 0 and old-49 last
    // with time 49.
    store_.saved_queries.push_back(SavedQuery{"old-" + std::to_string(index), "t", "s", index});
  }
  Result<SavedQuery> added = add_saved_query(store_, "", "SELECT 'new'");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(store_.saved_queries.size(), 50u);
  EXPECT_EQ(store_.saved_queries.front().id, added->id);
  // The new query goes in front and the last entry drops out. The cap goes by position, not by
  // time: old-49 is lost though its time is the latest of the old ones.
  EXPECT_EQ(store_.saved_queries.back().id, "old-48");
  EXPECT_EQ(stored_file().saved_queries.size(), 50u);
}

TEST_F(SavedQueries, ListsNewestFirstWithoutReordering) {
  store_.saved_queries = {{"a", "t", "s", 5}, {"b", "t", "s", 9}, {"c", "t", "s", 7}, {"d", "t", "s", 9},
                          {"e", "t", "s", 5}};
  // The result is a sorted copy: b and d share time 9 and a and e share time 5, which shows
  // whether the sort is stable.
  std::vector<SavedQuery> listed = list_saved_queries(store_);
  EXPECT_EQ(created_of(listed), (std::vector<std::int64_t>{9, 9, 7, 5, 5}));
  std::vector<std::string> ids;
  for (const SavedQuery& query : listed) ids.push_back(query.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "c", "a", "e"}));  // Equal times keep their order.
  EXPECT_EQ(created_of(store_.saved_queries), (std::vector<std::int64_t>{5, 9, 7, 9, 5}));
}

TEST_F(SavedQueries, DeletesEveryMatchAndAlwaysSaves) {
  // Two entries share the id x, so the times tell which ones remain. X stays because ids are
  // matched by case.
  store_.saved_queries = {{"x", "t", "s", 1}, {"y", "t", "s", 2}, {"x", "t", "s", 3}, {"X", "t", "s", 4}};
  ASSERT_TRUE(delete_saved_query(store_, "x"));
  EXPECT_EQ(created_of(store_.saved_queries), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(created_of(stored_file().saved_queries), (std::vector<std::int64_t>{2, 4}));

  // An id that matches nothing still rewrites the file.
  store_.tour_dismissed = true;
  // The id is not trimmed, so the leading space keeps it from matching y.
  ASSERT_TRUE(delete_saved_query(store_, " y"));
  EXPECT_EQ(store_.saved_queries.size(), 2u);
  // The flag was set only in memory, so finding it in the file proves that the delete saved.
  EXPECT_TRUE(stored_file().tour_dismissed);
}

TEST(SavedQueryValue, HasSortedKeys) {
  OrderedJson value = saved_query_to_value(SavedQuery{"id-1", "T", "SELECT 1", 42});
  // Compared as text, since comparing parsed objects could miss a change in key order.
  EXPECT_EQ(dump_json(value), R"({"created":42,"id":"id-1","sql":"SELECT 1","title":"T"})");
}

}  // namespace
}  // namespace qb
