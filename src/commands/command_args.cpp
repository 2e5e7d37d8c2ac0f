/*
 * Reads one named argument out of a host command's call and turns each way it can fail into a
 * rejection text. The typed readers go through `value`, which checks the payload and the key, and
 * then check the JSON type themselves. Nothing is converted, so the text "true" is not accepted as
 * a boolean. An error from `value` is already wrapped with key and command and is passed on as it
 * is.
 */
#include "commands/command_args.h"

namespace qb {

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

namespace {

// Strings go through dump_json, which quotes and escapes them and replaces invalid UTF-8, where a
// plain dump() would throw. Numbers carry no such bytes and use dump() directly.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + dump_json(value);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace

std::string json_type_error(const Json& value, const std::string& expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}

Result<Json> CommandArgs::value(const std::string& key) const {
  if (!args_) {
    return fail(invalid_args_text(key, command_,
                                  "command " + command_ + " expected a value for key " + key +
                                      " but the IPC call used a bytes payload"));
  }
  // A payload that is not an object counts as a missing key. A key that is present with null
  // passes here; the typed readers then refuse it as a wrong type.
  if (!args_->is_object() || !args_->contains(key)) {
    return fail(invalid_args_text(key, command_, "command " + command_ + " missing required key " + key));
  }
  return args_->at(key);
}

Result<std::string> CommandArgs::text(const std::string& key) const {
  auto raw = value(key);
  if (!raw) return raw.take_error();
  if (!raw->is_string()) return fail(invalid_args_text(key, command_, json_type_error(*raw, "a string")));
  return raw->get<std::string>();
}

Result<bool> CommandArgs::boolean(const std::string& key) const {
  auto raw = value(key);
  if (!raw) return raw.take_error();
  if (!raw->is_boolean()) return fail(invalid_args_text(key, command_, json_type_error(*raw, "a boolean")));
  return raw->get<bool>();
}

Error CommandArgs::record_error(const std::string& key, const std::string& reader_message) const {
  return fail(invalid_args_text(key, command_, reader_message));
}

}  // namespace qb
