// The types that the connection, the dialects and the SQL guard share: the
// engine, the connection parameters, how a query runs, and the records that
// every engine returns for the engine-neutral operations. It sits below all
// of them, so none of them includes another for its types.
// Each record is written to JSON with every key present and the keys in
// sorted order (Json objects sort their keys), so the page reads one shape
// whatever the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qb {

enum class Engine { MySql, Postgres, Sqlite, Elasticsearch };

// "mysql", "postgres", "sqlite" or "elasticsearch".
const char* engine_name(Engine engine);
// Accepts the names of every engine in any letter case; fails with
// "Unknown engine: {}".
Result<Engine> parse_engine(const std::string& name);

// The connection parameters sent by the page; port 0 means the default.
struct ConnectionConfig {
  std::string id;
  std::string name;
  std::string engine;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string path;
};

// How query_rows runs a statement. `max_rows` stops fetching at that many
// rows (the statement may have more). With `read_only` the engine refuses any
// statement that would change data, whatever its text says: SQLite checks the
// prepared statement and runs it with query_only on, MySQL and PostgreSQL run
// it inside a read-only transaction that is rolled back (MySQL refuses to run
// inside a transaction the user opened), and PostgreSQL first reads its plan
// for calls that would act beyond that transaction. The refusal text is
// kReadOnlyRefusal.
struct QueryOptions {
  std::size_t max_rows = std::numeric_limits<std::size_t>::max();
  // Stops before the first row whose JSON text would take the column list
  // and the rows past this many bytes (RowBudget); the RowSet says so.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  bool read_only = false;
};

inline constexpr const char* kReadOnlyRefusal =
    "This statement would change data \u2014 this explorer is read-only. Turn on Edit-Mode to change data.";

// One table (or Elasticsearch index) of an engine's table list.
struct TableEntry {
  std::string name;
  std::string engine;
  std::int64_t rows = 0;
  bool rows_approx = false;
  std::int64_t data_length = 0;
  std::int64_t index_length = 0;
  std::int64_t data_free = 0;
  std::string collation;
  std::string comment;
  // Unsigned: the counter of an unsigned BIGINT key goes past the signed range.
  std::optional<std::uint64_t> auto_increment;
};

// One column of a table; the same nine keys on every engine.
struct ColumnEntry {
  std::string field;
  std::string type;
  std::string collation;
  std::string null;  // "YES" or "NO"
  std::string key;   // "PRI", "UNI", "MUL" or empty
  std::optional<std::string> default_value;  // written under the key "default"
  std::string extra;
  std::string comment;
  std::string privileges;
};

struct IndexColumn {
  std::int64_t seq = 0;
  std::string column;
  std::optional<std::int64_t> sub_part;
};

struct IndexEntry {
  std::string name;
  bool unique = false;
  std::string type;
  std::vector<IndexColumn> columns;
};

// What tells the rows of a table apart. A page order that ends with it puts
// every row in one place, so that a walk through the pages shows each row
// once, however many rows share the sort value.
struct RowKey {
  struct Column {
    std::string name;
    // The engine has no order for the column's type (PostgreSQL's json or
    // arrays of it): it is compared by its text instead.
    bool by_text = false;
    bool operator==(const Column&) const = default;
  };
  // The table's primary key in key order, by which cell edits name a row;
  // empty when it has none.
  std::vector<std::string> primary_key;
  // The columns that end a page's order: the primary key, else a unique
  // index whose columns are all NOT NULL, else every column in table order
  // (rows alike in every column are alike on the page too).
  std::vector<Column> columns;
  // A PostgreSQL table without such a key ends the order with its rows'
  // physical address (ctid) instead of columns.
  bool row_address = false;
  // Whether the key gives every row a place of its own in the order (a
  // primary key, a unique index, the rows' address on the servers), so that
  // the order read backwards is exactly the order reversed. Every column
  // does not: rows alike in all of them, or alike to the collation, may
  // come in either order.
  bool tells_rows_apart = false;
  bool operator==(const RowKey&) const = default;
};

// The result of one row-returning statement: the column names in result
// order, made distinct by distinct_column_names, and one object per row
// keyed by those names, so every column keeps its own values.
struct RowSet {
  std::vector<std::string> columns;
  std::vector<Json> rows;
  // True when the read stopped before a row that would have taken the
  // result past its byte budget (RowBudget); more rows may follow.
  bool cut_at_byte_budget = false;
};

// What a reader that writes a result's rows straight into a reply's text,
// instead of into a RowSet, wrote.
struct WrittenRows {
  std::size_t rows = 0;
  // As in RowSet: the read stopped before a row past the byte budget.
  bool cut_at_byte_budget = false;
};

// The bytes of JSON text that the rows of one result may take in a reply,
// counted as the engine reads them, so that a reader stops at the last whole
// row that fits instead of building everything and cutting afterwards. The
// column list counts against the budget as well.
//
// A reader that knows an upper bound of each row's text from its raw cells
// (the cell bounds below) counts rows by that bound while the bounds fit,
// and the exact sizes are counted only when a page nears its budget: then
// the rows counted by their bound are sized once, and the page stops at
// exactly the row where counting every row exactly would have stopped it.
class RowBudget {
 public:
  explicit RowBudget(std::size_t max_bytes) : left_(max_bytes) {}

  void take_columns(const std::vector<std::string>& columns);
  // Whether a row whose text needs at least `bytes` may still fit; a reader
  // asks before it builds a row from long cells.
  bool may_fit(std::size_t bytes) const { return bytes < left_; }
  // Counts the row when its text fits, with the comma before it; false (and
  // nothing counted) when it does not.
  bool take_row(const Json& row);
  // The same for a row written as text of `bytes` bytes.
  bool take_row_bytes(std::size_t bytes);

  // The same two questions for a reader that counts by bounds. `kept` holds
  // every row this budget took so far, in the order taken; `most` is at
  // least the length of the row's JSON text. The answers are those of the
  // exact may_fit and take_row.
  bool may_fit(std::size_t bytes, const std::vector<Json>& kept);
  bool take_row(const Json& row, std::size_t most, const std::vector<Json>& kept);

 private:
  // Replaces the bounds of the rows not yet sized exactly by their sizes.
  void count_exactly(const std::vector<Json>& kept);

  std::size_t left_;
  // The rows of `kept` from this one on are counted by their bound, which
  // together take `bounded_bytes_` of the budget.
  std::size_t first_bounded_row_ = 0;
  std::size_t bounded_bytes_ = 0;
};

// The most bytes of JSON text that a cell can take, known from its raw value
// before the cell is built, for the bounds of RowBudget. An integer cell is
// a number or, past the exact range, its digits as a text ("-" and nineteen
// digits in quotes); a number is at most seventeen digits with a sign, a
// point and an exponent, or null.
inline constexpr std::size_t kMaxIntegerCellBytes = 22;
inline constexpr std::size_t kMaxNumberCellBytes = 25;
// A text of `bytes` bytes: the quotes, and at most six bytes for each byte
// (a control character written as \u00XX; an ill-formed part becomes a
// three-byte U+FFFD).
inline std::size_t text_cell_bound(std::size_t bytes) { return 2 + 6 * bytes; }
// A binary cell of `bytes` bytes, exactly: {"hex":"..."} with two digits a byte.
inline std::size_t binary_cell_size(std::size_t bytes) { return 10 + 2 * bytes; }

// The largest integer that a JavaScript number holds exactly, 2^53 - 1.
inline constexpr std::int64_t kMaxExactInteger = 9007199254740991;
inline constexpr bool is_exact_integer(std::int64_t value) {
  return value >= -kMaxExactInteger && value <= kMaxExactInteger;
}
// True for an integer value past that range, which a JavaScript number
// may have rounded to a neighbour.
bool beyond_exact_integer(const Json& value);

// An integer cell of a row: a JSON number while the page can hold it
// exactly, and beyond +-(2^53 - 1) its exact decimal text, so that two
// neighbouring large values never reach the page as the same number.
Json integer_cell(std::int64_t value);

// The column names of a result with every repeated name made distinct: the
// first column of a name keeps it, a later one becomes "name (2)",
// "name (3)" and so on, passing over any text that another column already
// carries. Rows are objects keyed by these names, so a join that selects two
// columns called name keeps both instead of showing one under both headings.
std::vector<std::string> distinct_column_names(std::vector<std::string> names);

// A binary value (a blob, bytea or a column of MySQL's binary character set)
// as a row carries it: the object {"hex": lower-case hexadecimal digits of
// every byte}. The page shows it as "<blob N bytes>" and writes the bytes
// into its exports; an import that sends the same object back writes the
// same bytes.
Json binary_cell(std::string_view bytes);
// The hexadecimal digits of a binary cell; nothing for any other value,
// including an object whose "hex" is not an even number of hex digits.
std::optional<std::string> binary_cell_hex(const Json& value);
std::string hex_digits(std::string_view bytes);

Json to_json(const TableEntry& entry);
Json to_json(const ColumnEntry& entry);
Json to_json(const IndexColumn& column);
Json to_json(const IndexEntry& entry);
Json to_json(const RowSet& rows);  // {"columns": [...], "rows": [...]}

template <class T>
Json to_json_list(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace qb
