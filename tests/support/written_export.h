// The check that a table export written as its rows are read is, byte for
// byte, the text of the export built from row objects. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/json_writer.h"
#include "handlers/export_import.h"
#include "state/app_state.h"

namespace qb::test {

// The text the general path sends for a reply built as a tree.
inline std::string built_text(const Json& reply) {
  JsonWriter writer;
  writer.value(reply);
  return std::string(writer.take().view());
}

// Both exports of `table` under the byte budget `cap`, with the stored
// Edit-Mode flag: the same failure, or the same text.
inline void expect_written_export_as_built(AppState& state, const std::string& table,
                                           std::size_t cap = kMaxReplyBytes) {
  ASSERT_TRUE(state.connection) << "not connected";
  auto built = export_table(*state.connection, table, state.store.edit_mode, cap);
  auto text = export_table_text(*state.connection, table, state.store.edit_mode, cap);
  ASSERT_TRUE(text.has_value()) << table;
  ASSERT_EQ(built.ok(), text->ok()) << table;
  if (!built.ok()) {
    EXPECT_EQ(text->error(), built.error()) << table;
    return;
  }
  EXPECT_EQ(std::string((*text)->view()), built_text(*built)) << table << ", budget " << cap;
}

}  // namespace qb::test
