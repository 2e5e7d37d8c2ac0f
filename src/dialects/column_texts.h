// The first column of a query as the export writes it, read by each engine
// straight from its result instead of through one row object per row,
// because an export may hold half a million values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "records/engine_types.h"

namespace qb {

// Receives the export's non-null values as the engine reads them, in the
// same text forms the row objects would give (a binary value as its
// hexadecimal digits), so that they go into the reply without being held in
// between. The first column is read, whatever names the others carry.
class ColumnSink {
 public:
  virtual ~ColumnSink() = default;
  // The export's column, once, before any value; not called when the result
  // has no columns.
  virtual void column(const std::string& name) = 0;
  // One value; false when the reply can take no more, which ends the read.
  virtual bool value(std::string_view text) = 0;
  // A binary value, handed over as its bytes; the sink takes it as the text
  // of its hexadecimal digits. A sink that writes a reply can refuse a long
  // one by its size before any digit is made.
  virtual bool binary_value(std::string_view bytes) { return value(hex_digits(bytes)); }
};

// What an engine's read of the export saw.
struct ColumnTexts {
  std::optional<std::string> column;  // null when the result has no columns
  std::size_t rows = 0;  // the number of result rows read, nulls included
};

}  // namespace qb
