// The parameter helpers and reply envelopes of the quillbox_ajax transport.
// The page sends every field as text, but the helpers also accept the typed
// JSON forms, so a caller that sends numbers, booleans, lists or objects is
// served the same way. Their odd cases (a fraction gives the default, a
// lone sign is no number, ...) are what the page relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qb {

// The field of the parameters, or null when the field is absent (or the
// parameters are no object at all).
const Json* param_field(const Json& params, const char* name);

// A JSON string that is not empty; otherwise "Missing {name}.".
Result<std::string> required_param(const Json& params, const char* name);
// A JSON string, or the empty text.
std::string optional_param(const Json& params, const char* name);
// A JSON integer, or a text that spells a decimal integer ("+3", "-1");
// every other form gives the fallback.
std::int64_t int_param(const Json& params, const char* name, std::int64_t fallback);
// True, false or absent (see int_param for the text rule: "1" is true).
std::optional<bool> bool_param(const Json& params, const char* name);

// Rows from a JSON list, or a text that holds one. Each list item is a row;
// each object item is lined up by the column names (null where it lacks a
// name); anything else is dropped.
std::vector<Json> rows_param(const Json* value, const std::vector<std::string>& columns);
std::vector<Json> rows_from_json_array(const Json& list, const std::vector<std::string>& columns);
// An object, or a text that holds one; otherwise the empty object.
Json object_param(const Json* value);
// The text items of a JSON list; a text must hold a list of texts only.
std::vector<std::string> string_list_param(const Json* value);
std::vector<std::string> strings_from_json_array(const Json& list);

// Reads a decimal integer text: an optional sign and ASCII digits only,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(const std::string& text);

// The refusal of an action that needs a connection while there is none.
inline constexpr const char* kNotConnected = "Not connected. Open Connect and choose a database.";

Json json_success(Json data);
Json json_error(const std::string& message);
Json json_error_with_sql(const std::string& message, const std::string& sql);

}  // namespace qb
