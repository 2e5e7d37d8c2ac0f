// Edit-Mode, saved queries, the tour flag and the distinct values of a
// column, through the transport.
#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

using SettingsActionsTest = testing::ActionsTest;

// The phrase is compared as typed: wrong case, a space on either side and an empty text are each
// refused with the same message, and the flag in memory stays off.
TEST_F(SettingsActionsTest, EditModeNeedsTheExactPhraseToSwitchOn) {
  const std::string typed = "Type \u201c" "Edit-Mode\u201d exactly to turn on Edit-Mode.";
  for (const char* phrase : {"edit-mode", " Edit-Mode", "Edit-Mode ", ""}) {
    EXPECT_EQ(envelope_error("edit_mode_set", {{"enabled", "1"}, {"confirm", phrase}}), typed) << phrase;
    EXPECT_FALSE(state_->store.edit_mode);
  }
  EXPECT_EQ(data_of("edit_mode_set", {{"enabled", "1"}, {"confirm", "Edit-Mode"}}),
            Json::parse(R"({"edit_mode":true,"label":"Edit-Mode"})"));
  EXPECT_TRUE(state_->store.edit_mode);
  // The store is read back from disk here, so a flag changed only in memory would not pass.
  auto stored = load_store();
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored->edit_mode) << "the flag is saved at once";

  // Switching off needs no phrase, and an enabled value such as the text "true" or the number 2
  // counts as off. The flag is set by hand before each call, so the off state has to come from
  // that call and not from the one before it.
  for (const Json& off : {Json("0"), Json("true"), Json(2)}) {
    state_->store.edit_mode = true;
    EXPECT_EQ(data_of("edit_mode_set", {{"enabled", off}}), Json::parse(R"({"edit_mode":false,"label":"Read-only"})"));
  }
  // A request without any enabled value switches off too.
  state_->store.edit_mode = true;
  EXPECT_EQ(data_of("edit_mode_set", Json::object())["edit_mode"], false);
}

TEST_F(SettingsActionsTest, SavedQueriesThroughTheTransport) {
  EXPECT_EQ(data_of("saved_list"), Json::parse(R"({"queries":[]})"));
  // Both texts lose the spaces around them before they are stored.
  Json first = data_of("saved_save", {{"title", "  Totals  "}, {"sql", " SELECT 1 "}});
  EXPECT_EQ(first["query"]["title"], "Totals");
  EXPECT_EQ(first["query"]["sql"], "SELECT 1");
  ASSERT_EQ(first["queries"].size(), 1u);
  // Without a title, the query takes its SQL text as the title.
  Json second = data_of("saved_save", {{"sql", "SELECT 2"}});
  EXPECT_EQ(second["query"]["title"], "SELECT 2");
  EXPECT_EQ(second["queries"].size(), 2u);
  // SQL that is blank once trimmed and SQL that was not sent at all get different messages.
  EXPECT_EQ(rejection("saved_save", {{"sql", "   "}}), "SQL is empty.");
  EXPECT_EQ(rejection("saved_save", {{"title", "x"}}), "Missing sql.");

  std::string id = first["query"]["id"];
  // An unknown id is no error: the reply carries the list unchanged, still two queries.
  EXPECT_EQ(data_of("saved_delete", {{"id", "no-such-id"}})["queries"].size(), 2u);
  Json remaining = data_of("saved_delete", {{"id", id}});
  ASSERT_EQ(remaining["queries"].size(), 1u);
  EXPECT_EQ(remaining["queries"][0]["sql"], "SELECT 2");
  EXPECT_EQ(data_of("saved_list")["queries"], remaining["queries"]);
}

TEST_F(SettingsActionsTest, TourDismissIsSavedAndRepeatable) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(data_of("tour_dismiss"), (Json{{"ok", true}}));
  EXPECT_EQ(data_of("tour_dismiss"), (Json{{"ok", true}}));
  EXPECT_TRUE(state_->store.tour_dismissed);
  auto stored = load_store();
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored->tour_dismissed);
}

TEST_F(SettingsActionsTest, AFailedSaveRejectsAndKeepsTheChangeInMemoryExceptEditMode) {
  // A file where the settings folder belongs makes every save fail.
  testing_support::write_file(testing_support::fresh_product_folder(), "not a folder");
  EXPECT_FALSE(rejection("tour_dismiss").empty());
  // The dismissal stays in memory although its save was rejected.
  EXPECT_TRUE(state_->store.tour_dismissed);
  // Edit-Mode stays as it was, whichever way the failed save went.
  EXPECT_FALSE(rejection("edit_mode_set", {{"enabled", "1"}, {"confirm", "Edit-Mode"}}).empty());
  EXPECT_FALSE(state_->store.edit_mode);
  // Other actions see the restored flag too: a cell edit is still refused.
  EXPECT_EQ(envelope_error("cell_update", {{"table", "t"}, {"column", "c"}}), "Edit-Mode is off.");
  // Set directly, since no save can succeed here; the failed switch-off must then leave it on.
  state_->store.edit_mode = true;
  EXPECT_FALSE(rejection("edit_mode_set", {{"enabled", "0"}}).empty());
  EXPECT_TRUE(state_->store.edit_mode);
  std::filesystem::remove(testing_support::fresh_product_folder());
  EXPECT_EQ(data_of("saved_list")["queries"].size(), 0u);
}

TEST_F(SettingsActionsTest, ColumnValuesMostFrequentFirst) {
  connect_sqlite(db_path_);
  exec("CREATE TABLE cities (name TEXT)");
  // Seven rows with five distinct names. Bern occurs three times and the others once each, so only
  // the first place is certain.
  exec("INSERT INTO cities VALUES ('Bern'), ('Bern'), ('Basel'), ('O''Neill'), ('50% Town'), ('500 Town'), ('Bern')");
  Json all = data_of("column_values", {{"table", "cities"}, {"column", "name"}});
  EXPECT_EQ(all["columns"], Json::parse(R"(["value","cnt"])"));
  EXPECT_EQ(all["values"][0], Json::parse(R"({"cnt":3,"value":"Bern"})"));
  EXPECT_EQ(all["values"].size(), 5u);
  EXPECT_EQ(all["ok"], true);

  // The search ignores case and takes a quote as plain text: o'n finds O'Neill.
  EXPECT_EQ(data_of("column_values", {{"table", "cities"}, {"column", "name"}, {"search", "o'n"}})["values"].size(), 1u);
  // In the pickers % stays a wildcard.
  EXPECT_EQ(data_of("column_values", {{"table", "cities"}, {"column", "name"}, {"search", "50%"}})["values"].size(),
            2u);
  // Limits below one are raised to one, so 0 and -5 give one row. Text that is no number still
  // gives all five values, 500 has only five to give, and 2 cuts the list.
  const std::pair<Json, std::size_t> limits[] = {{0, 1}, {-5, 1}, {"abc", 5}, {500, 5}, {2, 2}};
  for (const auto& [limit, expected] : limits) {
    Json values = data_of("column_values", {{"table", "cities"}, {"column", "name"}, {"limit", limit}});
    EXPECT_EQ(values["values"].size(), expected) << limit.dump();
  }
  // The explicit length of 5 keeps the NUL byte in the name; built from the bare literal, the
  // string would end before it and be the valid column name.
  EXPECT_EQ(rejection("column_values", {{"table", "cities"}, {"column", std::string("name\0", 5)}}),
            "Invalid identifier.");
}

}  // namespace
}  // namespace qb
