// Reading the named arguments of a host command, with the channel's own
// rejection texts for a missing key, a raw-bytes payload or a wrong type.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace qb {

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& detail);

// The JSON reader's message for a value of the wrong type, such as
// "invalid type: string \"yes\", expected a boolean".
std::string json_type_error(const Json& value, const std::string& expected);

// The arguments of one call and the command they belong to.
class CommandArgs {
 public:
  CommandArgs(const std::string& command, const std::optional<Json>& args) : command_(command), args_(args) {}

  const std::string& command() const { return command_; }

  // The raw value under `key`; fails when the key is missing.
  Result<Json> value(const std::string& key) const;
  Result<std::string> text(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  // Wraps a record reader's message in the channel's text.
  Error record_error(const std::string& key, const std::string& reader_message) const;

 private:
  const std::string& command_;
  const std::optional<Json>& args_;
};

}  // namespace qb
