// JSON types of the host. Objects that the host assembles itself (rows,
// replies) use Json, whose keys are kept in sorted order; typed records that
// must keep their declared field order use OrderedJson.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qb {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD).
inline std::string dump_json(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}
inline std::string dump_json(const OrderedJson& value, int indent = -1) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace qb
