// Reads an INSERT of one row whose VALUES hold nothing but literals, as a
// dump writes its data row by row, so that the import can run such
// statements as one prepared statement per table and column list with the
// values bound, instead of having SQLite parse and compile each row anew.
//
// A bound value must be stored exactly as the literal would be, so only the
// literals whose meaning a bound value keeps are read: NULL, a text in
// single quotes, a blob X'...', an integer of at most 18 digits (a sign
// before it included) and a decimal number with a fraction or an exponent.
// The last is bound as the text of its digits under CAST(? AS REAL), which
// converts them with the routine SQLite's parser uses for the literal, and
// a minus before it stays in the statement: the parser too negates the
// number it read. Anything else (an expression, a name, a longer integer,
// a negative zero, a conflict clause, an alias, an upsert, RETURNING,
// several rows) leaves the statement to run as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace qb {

struct LiteralValue {
  enum class Kind { Null, Integer, Real, Text, Blob };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  // Text: the value's bytes; Blob: the blob's bytes; Real: the number's
  // text without its sign. Before decode_literal_insert, a text still holds
  // its doubled quotes and a blob its hex digits.
  std::string_view bytes;
  bool encoded = false;
  bool negative = false;  // a Real with a minus before it
};

struct LiteralInsert {
  // "INSERT INTO name (columns) VALUES", as written.
  std::string_view head;
  std::vector<LiteralValue> values;

  // The statement with the values bound (?1 to ?N); every row of a table
  // with the same column list, and the same columns holding decimal
  // numbers, shares it.
  std::string bound_statement() const;
};

// The row of `sql`, a rewritten INSERT INTO or REPLACE INTO of one row that
// may end with ";", or nothing when it is not one that binding keeps
// exactly. The values point into `sql`, which is not changed.
std::optional<LiteralInsert> read_literal_insert(std::string_view sql);

// Undoes the doubled quotes of the texts and the hex digits of the blobs in
// their own bytes of `sql` (the text the insert was read from), which then
// no longer is the statement's text.
void decode_literal_insert(LiteralInsert& insert, std::string& sql);

// Binds the decoded values to the prepared bound_statement(); SQLite reads
// them from `sql` while the statement runs, without a copy.
void bind_literal_insert(sqlite3_stmt* statement, const LiteralInsert& insert);

}  // namespace qb
