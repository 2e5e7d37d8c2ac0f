/*
 * Reads an action's JSON parameters into typed C++ values and builds the reply envelopes. Readers
 * that take a name look it up through param_field, so a missing field and params that are no
 * object look alike to them; the list and object readers take a pointer to the value, which may be
 * null. Lists and objects may also arrive as JSON text, which parse_quietly reads first. A value
 * of the wrong kind gives an empty result or the caller's fallback, except in required_param,
 * which fails.
 */
#include "handlers/params.h"

#include <charconv>
#include <limits>

#include "common/json_depth.h"

namespace qb {
namespace {

// The page's list and object parameters nest two levels at most.
constexpr std::size_t kMaxParamNesting = 64;

// A JSON text parsed without throwing; a text that does not parse, or whose
// lists and objects nest too deeply to be copied or written out safely,
// gives a discarded value.
Json parse_quietly(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  // A discarded value is neither array nor object, so the callers' type checks turn it into their
  // empty result.
  if (json_nests_deeper_than(parsed, kMaxParamNesting)) return Json(Json::value_t::discarded);
  return parsed;
}

// The unsigned test comes first because is_number_integer also holds for unsigned values, and 2^63
// read as signed would turn negative. A number with a fraction part, even 1.0, gives nothing.
std::optional<std::int64_t> json_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// The pointer leads into `params` and is valid only while that object lives unchanged. A field
// holding JSON null is found, not reported as missing.
const Json* param_field(const Json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto found = params.find(name);
  return found == params.end() ? nullptr : &*found;
}

// An empty text or a value of another type counts as missing.
Result<std::string> required_param(const Json& params, const char* name) {
  const Json* value = param_field(params, name);
  if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
    return value->get<std::string>();
  }
  return fail("Missing " + std::string(name) + ".");
}

std::string optional_param(const Json& params, const char* name) {
  const Json* value = param_field(params, name);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::int64_t> parse_decimal_i64(const std::string& text) {
  std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  // This check refuses "+-5", which from_chars would read as -5 once the plus sign is skipped.
  for (std::size_t pos = start; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Overflow is refused, not clamped: 9223372036854775808 gives nothing. Leading zeros pass, so
  // "007" gives 7.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::int64_t int_param(const Json& params, const char* name, std::int64_t fallback) {
  const Json* value = param_field(params, name);
  if (!value) return fallback;
  if (auto integer = json_integer(*value)) return *integer;
  if (value->is_string()) return parse_decimal_i64(value->get<std::string>()).value_or(fallback);
  return fallback;
}

// Of the integers, only 1 is true: 0 and 2 are both false, while the text "true" gives nothing.
std::optional<bool> bool_param(const Json& params, const char* name) {
  const Json* value = param_field(params, name);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (auto integer = json_integer(*value)) return *integer == 1;
  if (value->is_string()) {
    if (auto integer = parse_decimal_i64(value->get<std::string>())) return *integer == 1;
  }
  return std::nullopt;
}

// Array rows keep their own length. Object rows follow `columns`: with columns a and b, {"b": 2,
// "c": 3} becomes [null, 2]. Other items are dropped, so later row numbers count only the kept
// rows.
std::vector<Json> rows_from_json_array(const Json& list, const std::vector<std::string>& columns) {
  std::vector<Json> rows;
  for (const Json& item : list) {
    if (item.is_array()) {
      rows.push_back(item);
    } else if (item.is_object()) {
      Json row = Json::array();
      for (const std::string& column : columns) {
        auto found = item.find(column);
        row.push_back(found == item.end() ? Json(nullptr) : *found);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::vector<Json> rows_param(const Json* value, const std::vector<std::string>& columns) {
  if (!value) return {};
  if (value->is_array()) return rows_from_json_array(*value, columns);
  if (value->is_string()) {
    Json parsed = parse_quietly(value->get<std::string>());
    if (parsed.is_array()) return rows_from_json_array(parsed, columns);
  }
  return {};
}

Json object_param(const Json* value) {
  if (value && value->is_object()) return *value;
  if (value && value->is_string()) {
    Json parsed = parse_quietly(value->get<std::string>());
    if (parsed.is_object()) return parsed;
  }
  return Json::object();
}

std::vector<std::string> strings_from_json_array(const Json& list) {
  std::vector<std::string> texts;
  for (const Json& item : list) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A real list drops its non-text items, but a list sent as text is refused whole: ["a", 1] gives
// "a" in the first form and nothing in the second.
std::vector<std::string> string_list_param(const Json* value) {
  if (!value) return {};
  if (value->is_array()) return strings_from_json_array(*value);
  if (value->is_string()) {
    Json parsed = parse_quietly(value->get<std::string>());
    if (!parsed.is_array()) return {};
    for (const Json& item : parsed) {
      if (!item.is_string()) return {};
    }
    return strings_from_json_array(parsed);
  }
  return {};
}

Json json_success(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

Json json_error(const std::string& message) {
  return Json{{"success", false}, {"data", Json{{"message", message}}}};
}

Json json_error_with_sql(const std::string& message, const std::string& sql) {
  return Json{{"success", false}, {"data", Json{{"message", message}, {"sql", sql}}}};
}

}  // namespace qb
