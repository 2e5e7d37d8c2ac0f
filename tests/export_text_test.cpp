// A table export on SQLite has its reply written as its rows are read. That
// reply must be byte for byte the text of the reply built from row objects,
// for every kind of cell, every table size around the cap and every byte
// budget, and a long export must stream and end whole.
#include <gtest/gtest.h>

#include <string>

#include "common/json_writer.h"
#include "handlers/dispatch.h"
#include "handlers/export_import.h"
#include "support/actions_fixture.h"
#include "support/recording_stream.h"
#include "support/written_export.h"

namespace qb {
namespace {

using test::built_text;

class ExportText : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    connect_sqlite(db_path_);
    create_hard_cells();
    exec("CREATE TABLE \"we\"\"ird ✓ name\" (\"the key\" TEXT PRIMARY KEY, \"Ä\" INTEGER, \"a\" INTEGER)");
    exec("INSERT INTO \"we\"\"ird ✓ name\" VALUES ('k1', 1, 2), ('k2', 3, 4)");
    exec("CREATE TABLE empty_one (x)");
    exec("CREATE VIEW cells_view AS SELECT t, id, t FROM cells");
    exec("CREATE TABLE loose (v TEXT)");
  }

  void fill_loose(int count) {
    exec("DELETE FROM loose");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO loose (v) SELECT 'v' || i FROM n");
  }

  // The written reply and the built one of the same export, as texts.
  void expect_same_text(const std::string& table, std::size_t cap = kMaxReplyBytes) {
    test::expect_written_export_as_built(*state_, table, cap);
  }
};

TEST_F(ExportText, TheWrittenExportIsTheBuiltOneByteForByte) {
  for (bool edit_mode : {false, true}) {
    set_edit_mode(edit_mode);
    SCOPED_TRACE(edit_mode ? "in Edit-Mode" : "read-only");
    for (const char* table : {"cells", "we\"ird ✓ name", "empty_one", "cells_view", "no_such_table", "",
                              "main.cells"}) {
      expect_same_text(table);
    }
    expect_same_text(std::string("cells\0", 6));
    // Around the cap: the count's room is used whole, or closed up.
    for (int count : {1, 9, 10, 999, 1000, 1999, 2000, 2001, 5000}) {
      fill_loose(count);
      SCOPED_TRACE(count);
      expect_same_text("loose");
    }
  }
}

TEST_F(ExportText, TheActionAnswersTheWrittenReply) {
  fill_loose(2500);
  Json params = {{"sub_action", "table_export"}, {"table", "loose"}};
  auto built = dispatch_action(*state_, params);
  auto text = dispatch_action_text(*state_, params);
  ASSERT_TRUE(built.ok() && text.ok());
  EXPECT_EQ(std::string(text->view()), built_text(*built));
  Json data = Json::parse(text->view())["data"];
  EXPECT_EQ(data["row_count"], 2000);
  EXPECT_EQ(data["truncated"], true);
  // The refusals of the general path, in its words.
  Json refusal = {{"sub_action", "table_export"}, {"table", "order-items"}};
  auto refused = dispatch_action_text(*state_, refusal);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no such table: order-items");
  EXPECT_EQ(refused.error(), dispatch_action(*state_, refusal).error());
}

TEST_F(ExportText, StopsAtTheSameRowAsTheBuiltReplyForEveryBudget) {
  exec("CREATE TABLE long_rows (id INTEGER PRIMARY KEY, body TEXT)");
  exec("INSERT INTO long_rows (body) WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 30)"
       " SELECT replace(hex(zeroblob(90 + value % 7)), '00', 'x') || char(value) FROM n");
  // From no room for a row to room for them all, a byte at a time.
  for (std::size_t cap = kReplyEnvelopeBytes; cap < kReplyEnvelopeBytes + 3400; cap += 1) {
    expect_same_text("long_rows", cap);
    if (HasFailure()) break;
  }
}

TEST_F(ExportText, ALongExportStreamsAndEndsWhole) {
  // Fifty rows of 200,000 bytes: the rows pass a stream part several times,
  // and the budget cuts them after the stream has begun.
  exec("CREATE TABLE big_rows (id INTEGER PRIMARY KEY, body TEXT)");
  exec("INSERT INTO big_rows (body) WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 50)"
       " SELECT replace(hex(zeroblob(100000)), '00', 'yy') || value FROM n");
  for (std::size_t cap : {kMaxReplyBytes, kReplyEnvelopeBytes + 9 * 1000 * 1000 + 5}) {
    SCOPED_TRACE(cap);
    testing::RecordingStream stream;
    std::optional<Result<JsonText>> text;
    {
      ScopedReplyStream installed(&stream);
      text = export_table_text(*state_->connection, "big_rows", state_->store.edit_mode, cap);
    }
    ASSERT_TRUE(text && text->ok());
    const JsonText& reply = **text;
    EXPECT_TRUE(reply.streamed().begun);
    EXPECT_FALSE(reply.streamed().broken);
    EXPECT_GE(stream.parts.size(), 2u);
    // The count's room stays as it is once the rows went to the stream.
    EXPECT_EQ(Json::parse(stream.whole(reply)), *export_table(*state_->connection, "big_rows", state_->store.edit_mode, cap));
  }
}

}  // namespace
}  // namespace qb
