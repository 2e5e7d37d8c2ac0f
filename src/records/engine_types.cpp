/*
 * Maps engine names to the Engine enum and back, keeps the byte account of a result's rows, and
 * builds the JSON cells and records that carry a result. RowBudget expects the column list first,
 * through take_columns, and then one question per row until take_row answers false. Upper bounds
 * stand in for row sizes while they fit, and count_exactly swaps them for real sizes before a row
 * is refused.
 */
#include "records/engine_types.h"

#include <array>
#include <cctype>
#include <map>
#include <set>

#include "common/json_writer.h"
#include "common/text.h"

namespace qb {
namespace {

struct EngineAlias {
  const char* name;
  Engine engine;
};

// Names must be lower case, because parse_engine lowers its input before comparing. A spare entry
// would hold a null name, which the string comparison cannot take.
constexpr std::array<EngineAlias, 10> kEngineAliases = {{
    {"mysql", Engine::MySql},
    {"mariadb", Engine::MySql},
    {"postgres", Engine::Postgres},
    {"postgresql", Engine::Postgres},
    {"pg", Engine::Postgres},
    {"sqlite", Engine::Sqlite},
    {"sqlite3", Engine::Sqlite},
    {"elasticsearch", Engine::Elasticsearch},
    {"elastic", Engine::Elasticsearch},
    {"es", Engine::Elasticsearch},
}};

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

const char* engine_name(Engine engine) {
  switch (engine) {
    case Engine::MySql: return "mysql";
    case Engine::Postgres: return "postgres";
    case Engine::Sqlite: return "sqlite";
    case Engine::Elasticsearch: return "elasticsearch";
  }
  return "sqlite";
}

Result<Engine> parse_engine(const std::string& name) {
  std::string lowered = unicode_lower(name);
  for (const EngineAlias& alias : kEngineAliases) {
    if (lowered == alias.name) return alias.engine;
  }
  return fail("Unknown engine: " + lowered);
}

void RowBudget::take_columns(const std::vector<std::string>& columns) {
  std::size_t size = 2;
  for (const std::string& name : columns) size += json_string_size(name) + 1;
  // Clamped at zero, since the unsigned subtraction would wrap to a huge budget when the columns
  // alone exceed it.
  left_ = size < left_ ? left_ - size : 0;
}

bool RowBudget::take_row(const Json& row) { return take_row_bytes(json_text_size(row)); }

bool RowBudget::take_row_bytes(std::size_t bytes) {
  // With the comma before the row.
  std::size_t size = bytes + 1;
  if (size > left_) {
    // Emptying the budget makes the refusal final: with 50 bytes left, a refused row of 60 also
    // keeps out a later row of 10, so the result stays an unbroken run of rows.
    left_ = 0;
    return false;
  }
  left_ -= size;
  return true;
}

// For one row of 40 bytes counted by a bound of 100, take_row took 101 bytes; here 101 - 41 = 60
// of them return to left_. `kept` must not yet hold the row being asked about.
void RowBudget::count_exactly(const std::vector<Json>& kept) {
  std::size_t exact = 0;
  for (std::size_t index = first_bounded_row_; index < kept.size(); ++index) exact += json_text_size(kept[index]) + 1;
  // A bound is never below the size, so the rows give back what they were
  // counted above it.
  left_ += bounded_bytes_ - exact;
  first_bounded_row_ = kept.size();
  bounded_bytes_ = 0;
}

// A yes under the bounds is certain, since they only overstate what is used; just a no needs the
// recount.
bool RowBudget::may_fit(std::size_t bytes, const std::vector<Json>& kept) {
  if (may_fit(bytes)) return true;
  count_exactly(kept);
  return may_fit(bytes);
}

bool RowBudget::take_row(const Json& row, std::size_t most, const std::vector<Json>& kept) {
  if (most < left_) {
    left_ -= most + 1;
    bounded_bytes_ += most + 1;
    return true;
  }
  count_exactly(kept);
  if (!take_row(row)) return false;
  // The row goes into `kept` sized exactly.
  ++first_bounded_row_;
  return true;
}

bool beyond_exact_integer(const Json& value) {
  // Unsigned comes first because is_number_integer is true for it as well, and 2^64 - 1 read as
  // int64_t would turn into -1 and pass as exact.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxExactInteger);
  if (value.is_number_integer()) return !is_exact_integer(value.get<std::int64_t>());
  return false;
}

Json integer_cell(std::int64_t value) {
  if (is_exact_integer(value)) return Json(value);
  return Json(std::to_string(value));
}

// For a, a, a (2), a the result is a, a (3), a (2), a (4): `taken` holds all original names from
// the start, so a new name never claims one that appears later, and next_suffix resumes where the
// same name left off.
std::vector<std::string> distinct_column_names(std::vector<std::string> names) {
  std::set<std::string> taken(names.begin(), names.end());
  if (taken.size() == names.size()) return names;
  std::set<std::string> seen;
  std::map<std::string, int> next_suffix;
  for (std::string& name : names) {
    if (seen.insert(name).second) continue;
    int& suffix = next_suffix.try_emplace(name, 2).first->second;
    std::string candidate;
    do {
      candidate = name + " (" + std::to_string(suffix++) + ")";
    } while (taken.count(candidate) != 0);
    taken.insert(candidate);
    seen.insert(candidate);
    name = std::move(candidate);
  }
  return names;
}

std::string hex_digits(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

Json binary_cell(std::string_view bytes) { return Json{{"hex", hex_digits(bytes)}}; }

// Digits come back as stored, upper case included, and an empty "hex" yields an empty string
// rather than no value.
std::optional<std::string> binary_cell_hex(const Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto found = value.find("hex");
  if (found == value.end() || !found->is_string()) return std::nullopt;
  const std::string& hex = found->get_ref<const std::string&>();
  if (hex.size() % 2 != 0) return std::nullopt;
  for (char ch : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return hex;
}

Json to_json(const TableEntry& entry) {
  return Json{{"name", entry.name},
              {"engine", entry.engine},
              {"rows", entry.rows},
              {"rows_approx", entry.rows_approx},
              {"data_length", entry.data_length},
              {"index_length", entry.index_length},
              {"data_free", entry.data_free},
              {"collation", entry.collation},
              {"comment", entry.comment},
              {"auto_increment", optional_json(entry.auto_increment)}};
}

Json to_json(const ColumnEntry& entry) {
  return Json{{"field", entry.field},
              {"type", entry.type},
              {"collation", entry.collation},
              {"null", entry.null},
              {"key", entry.key},
              {"default", optional_json(entry.default_value)},
              {"extra", entry.extra},
              {"comment", entry.comment},
              {"privileges", entry.privileges}};
}

Json to_json(const IndexColumn& column) {
  return Json{{"seq", column.seq}, {"column", column.column}, {"sub_part", optional_json(column.sub_part)}};
}

Json to_json(const IndexEntry& entry) {
  return Json{{"name", entry.name},
              {"unique", entry.unique},
              {"type", entry.type},
              {"columns", to_json_list(entry.columns)}};
}

// cut_at_byte_budget is not written; a caller that needs it must read it from the RowSet.
Json to_json(const RowSet& rows) {
  Json list = Json::array();
  for (const auto& row : rows.rows) list.push_back(row);
  return Json{{"columns", rows.columns}, {"rows", std::move(list)}};
}

}  // namespace qb
