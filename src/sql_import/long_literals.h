// Takes the long literals out of an INSERT of a dump, so that SQLite
// receives them as bound values instead of parsing them out of the
// statement's text: parsing copies a literal into the parse tree and again
// into the compiled statement, which holds a long value three times over.
// Bound, each value is held once by the import and once more while SQLite
// writes its row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Literals shorter than this stay in the text; they cost nothing worth it.
inline constexpr std::size_t kBoundLiteralBytes = 64 * 1024;

// One literal taken out: a text with its doubled quotes undone, or the
// bytes of a blob literal X'...'.
struct BoundValue {
  std::string bytes;
  bool blob = false;
  bool operator==(const BoundValue&) const = default;
};

struct BoundStatement {
  // The statement with ?1, ?2, ... in place of the long literals.
  std::string sql;
  // Value i binds ?(i+1).
  std::vector<BoundValue> values;
};

// Nothing unless the rewritten statement is an INSERT or REPLACE with at
// least one text or blob literal of `min_bytes` or more, and has no
// parameter of its own (which numbered parameters would then misplace).
std::optional<BoundStatement> bind_long_literals(std::string_view sql, std::size_t min_bytes = kBoundLiteralBytes);

}  // namespace qb
