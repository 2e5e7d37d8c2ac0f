// The single-column export on SQLite: the values of a query's first column
// as texts, read straight from the statement instead of through one row
// object per row, because an export may hold half a million values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "connection.h"
#include "dialects/sqlite_dialect.h"

namespace qb {

// The export's column and its non-null values as texts, in the same text
// forms the row objects would give (numbers as JSON writes them, blobs as
// "<blob N bytes>").
struct ColumnTexts {
  std::optional<std::string> column;  // null when the result has no columns
  Json::array_t values;  // JSON texts, ready for the reply
  std::size_t rows = 0;  // the number of result rows, nulls included
};

// Runs a read-only query (the export never writes). Answers nothing when the
// statement does not run cleanly or is not a plain read: the caller then
// takes the general path, which reports the failure in its own words.
std::optional<ColumnTexts> sqlite_query_first_column(SqliteSession& session, const std::string& sql);

}  // namespace qb
