// One page of a table for the Browse tab: clamped paging, an optional sort
// column and direction, a search over the searchable columns, the total and
// the primary-key columns that cell editing needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "db/connection.h"

namespace qb {

struct BrowseRequest {
  std::string table;
  std::int64_t page = 1;
  std::int64_t per_page = 50;
  std::string order_by;
  std::string order;
  std::string search;
  // The user asked for the last page: the rows are counted exactly (the
  // servers' fast count is an estimate) and the last page is served.
  bool last_page = false;
};

// A page whose rows would take the reply past `max_reply_bytes` stops at
// its last whole row that fits and says `truncated`.
Result<Json> browse_table(DbConnection& connection, const BrowseRequest& request,
                          std::size_t max_reply_bytes = kMaxReplyBytes);

// The whole reply of a page in the table's own order on SQLite, written as
// the rows are read instead of through a tree of row objects: the data of
// browse_table's reply, in an envelope of "success" and "data". Nothing for
// any other page, and for a request browse_table refuses, which it then
// answers.
bool browse_written_as_read(Engine engine, const BrowseRequest& request);
std::optional<Result<JsonText>> browse_table_text(DbConnection& connection, const BrowseRequest& request,
                                                  std::size_t max_reply_bytes = kMaxReplyBytes);

// A JSON value read as a signed 64-bit integer: integers, numbers truncated
// toward zero and decimal texts; anything else is nothing.
std::optional<std::int64_t> value_to_i64(const Json& value);

// The search term in force: trimmed and cut to at most 100 bytes at a
// character boundary.
std::string browse_search_term(const std::string& search);

}  // namespace qb
