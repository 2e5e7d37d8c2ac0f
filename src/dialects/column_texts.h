// The first column of a query as the export writes it, read by each engine
// straight from its result instead of through one row object per row,
// because an export may hold half a million values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/json.h"

namespace qb {

// The export's column and its non-null values as texts, in the same text
// forms the row objects would give. When several columns share the first
// column's name the last of them is read, as a row object keeps that one.
struct ColumnTexts {
  std::optional<std::string> column;  // null when the result has no columns
  Json::array_t values;  // JSON texts, ready for the reply
  std::size_t rows = 0;  // the number of result rows, nulls included
};

}  // namespace qb
