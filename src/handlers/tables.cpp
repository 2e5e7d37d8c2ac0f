/*
 * Builds the JSON reply of the table list from the entries the engine reports, adding sizes and
 * counts as display text. list_tables runs each entry through with_display_labels, sums the
 * resulting numbers, and gathers the names from which pick_table_prefix chooses. The filled and
 * the empty list both end in table_list_reply, so they carry the same keys. Nothing is kept
 * between calls, and only list_tables uses the connection.
 */
#include "handlers/tables.h"

#include <charconv>
#include <limits>
#include <map>

#include "records/engine_types.h"
#include "handlers/catalog.h"

namespace qb {
namespace {

std::string one_decimal(double value, const char* unit) {
  // to_chars rounds the exact binary value to nearest, a tie to even, which
  // is the rounding the labels promise (1280 bytes read 1.2 KB). Unlike
  // printf it ignores the process locale, which the window's toolkit sets
  // from the desktop: a German desktop must still read "1.5 KB".
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  if (error != std::errc()) return std::string("0.0 ") + unit;
  return std::string(text, end) + " " + unit;
}

Json table_list_reply(std::string database, Json tables, std::string prefix, std::int64_t total_size,
                      std::int64_t total_rows) {
  // Read while the array is still whole, since it is moved into the reply below.
  std::size_t count = tables.size();
  return Json{{"database", std::move(database)},
              {"table_count", count},
              {"tables", std::move(tables)},
              {"prefix", std::move(prefix)},
              {"total_size_bytes", total_size},
              {"total_size_label", format_size(total_size)},
              {"total_rows", total_rows},
              {"total_rows_label", format_count(total_rows)}};
}

}  // namespace

std::string format_size(std::int64_t bytes) {
  // Negative values also end here and keep their sign.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double scaled = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at TB even when the value is still 1024 or more; the last line then divides once more
  // for PB. 1048576 bytes start as 1024.0 KB and become 1.0 MB.
  while (scaled >= 1024.0 && unit + 1 < std::size(kUnits)) {
    scaled /= 1024.0;
    ++unit;
  }
  if (scaled < 1024.0) return one_decimal(scaled, kUnits[unit]);
  return one_decimal(scaled / 1024.0, "PB");
}

std::string format_count(std::int64_t count) {
  // The magnitude as unsigned, so the smallest 64-bit value has one too.
  std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string digits = std::to_string(magnitude);
  std::string grouped;
  for (std::size_t pos = 0; pos < digits.size(); ++pos) {
    // A mark goes where a multiple of three digits remains: in 1234567 before positions 1 and 4,
    // giving 1'234'567. Position 0 is left out so that 123456 doesn't begin with one.
    if (pos > 0 && (digits.size() - pos) % 3 == 0) grouped.push_back('\'');
    grouped.push_back(digits[pos]);
  }
  return count < 0 ? "-" + grouped : grouped;
}

std::string pick_table_prefix(const std::vector<std::string>& names) {
  std::map<std::string, int> counts;
  std::vector<std::string> first_seen;
  for (const std::string& name : names) {
    std::size_t underscore = name.find('_');
    // Names without an underscore, with a leading one, or with more than 16 characters before it
    // offer no candidate.
    if (underscore == std::string::npos || underscore < 1 || underscore > 16) continue;
    std::string candidate = name.substr(0, underscore + 1);
    // The map iterates in sorted order, so the order of first appearance is kept separately for
    // ties.
    if (counts[candidate]++ == 0) first_seen.push_back(candidate);
  }
  // Among candidates with the same count, the one met first wins.
  std::string best;
  // With the strict comparison below, a prefix needs three names; two sharing one leave the result
  // empty.
  int best_count = 2;
  for (const std::string& candidate : first_seen) {
    if (counts[candidate] > best_count) {
      best = candidate;
      best_count = counts[candidate];
    }
  }
  return best;
}

std::int64_t entry_integer(const Json& entry, const char* key) {
  auto found = entry.find(key);
  if (found == entry.end()) return 0;
  // Must come before the signed test, which also accepts unsigned values and would let one above
  // the signed maximum through.
  if (found->is_number_unsigned()) {
    auto raw = found->get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                      : static_cast<std::int64_t>(raw);
  }
  return found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

Json with_display_labels(Json entry) {
  std::int64_t size = entry_integer(entry, "data_length") + entry_integer(entry, "index_length");
  std::int64_t data_free = entry_integer(entry, "data_free");
  std::string rows_label = format_count(entry_integer(entry, "rows"));
  auto approx = entry.find("rows_approx");
  if (approx != entry.end() && approx->is_boolean() && approx->get<bool>()) rows_label = "~" + rows_label;
  entry["size_bytes"] = size;
  entry["size_label"] = format_size(size);
  // A missing, zero or negative value shows a dash.
  entry["data_free_label"] = data_free < 1 ? std::string("\u2014") : format_size(data_free);
  entry["rows_label"] = rows_label;
  return entry;
}

Result<Json> list_tables(DbConnection& connection) {
  auto entries = engine_tables(connection);
  if (!entries) return entries.take_error();
  Json tables = Json::array();
  std::vector<std::string> names;
  std::int64_t total_size = 0;
  std::int64_t total_rows = 0;
  for (const TableEntry& entry : *entries) {
    Json labelled = with_display_labels(to_json(entry));
    names.push_back(entry.name);
    // The entry's numbers are read before it is moved into the array.
    total_size += labelled["size_bytes"].get<std::int64_t>();
    total_rows += entry_integer(labelled, "rows");
    tables.push_back(std::move(labelled));
  }
  return table_list_reply(current_database(connection), std::move(tables), pick_table_prefix(names), total_size,
                          total_rows);
}

Json empty_table_list() { return table_list_reply("", Json::array(), "", 0, 0); }

}  // namespace qb
