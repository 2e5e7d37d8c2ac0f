// The first column of a query as the export writes it, read by each engine
// straight from its result instead of through one row object per row,
// because an export may hold half a million values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// The position of the column the export reads: the last one that carries the
// first column's name. Without columns it is 0.
inline std::size_t export_source_column(const std::vector<std::string>& names) {
  std::size_t source = 0;
  for (std::size_t index = 1; index < names.size(); ++index) {
    if (names[index] == names[0]) source = index;
  }
  return source;
}

}  // namespace qb
