// The host command channel: the seventeen named commands the page sends, how
// their arguments are read and how each answer or failure goes back. The
// window app and the test bridge both hand every call of the page to
// route_host_call; what differs between them (file pickers, the opener) sits
// behind HostPlatform. Besides the commands of the page's screens there is
// command_stop, which asks the running command to stop and answers whether
// one was running; the stopped command answers "Stopped." (kStopped).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "state/app_state.h"

namespace qb {

// One filter row of an open-file dialog; the extension "*" matches any file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct PickerSpec {
  std::string title;
  std::vector<FileFilter> filters;
};

const PickerSpec& sqlite_picker_spec();
const PickerSpec& sql_dump_picker_spec();

// What the channel needs of the desktop around it.
class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  // Shows a modal open-file dialog; no value when the user cancels.
  virtual std::optional<std::string> pick_file(const PickerSpec& picker) = 0;
  // Hands an outbound address, already checked by is_openable_url, to the
  // desktop's default handler.
  virtual void open_url(const std::string& url) = 0;
};

// The answer of one call: resolved with a value, or rejected with a value
// (always a JSON string holding an English message). A reply of the action
// transport arrives already written as JSON text; `value` is null then.
struct CommandReply {
  bool resolved = false;
  OrderedJson value;
  std::optional<JsonText> text;

  static CommandReply resolve(OrderedJson value) { return {true, std::move(value), std::nullopt}; }
  static CommandReply resolve_text(JsonText text) { return {true, OrderedJson(), std::move(text)}; }
  static CommandReply reject(const std::string& message) { return {false, OrderedJson(message), std::nullopt}; }
};

// The reply's value as the JSON text the transports send, written once by
// the reply writer; the reply gives its text up.
JsonText take_reply_text(CommandReply& reply);

// Hands the memory of a large reply back to the system once it is sent:
// freed blocks of a big answer would otherwise stay with the process.
void return_reply_memory(std::size_t reply_bytes);

// The name of the opener's command in the shell's plugin name space.
inline constexpr const char* kOpenerCommand = "plugin:opener|open_url";

// Runs one of the seventeen host commands. `state` is null only when no
// AppState has been registered yet; `args` is empty when the call carried raw
// bytes instead of a JSON object.
CommandReply invoke_handler(AppState* state, HostPlatform& platform, const std::string& command,
                            const std::optional<Json>& args);

// What a front door does with a call the moment it arrives, before it
// queues the call behind the command that runs: command_stop is answered at
// once on the arriving thread (it must never wait behind what it stops), and
// a connect elsewhere or a disconnect first stops the running command.
enum class Arrival { Queue, AnswerNow };
Arrival on_call_arrival(AppState* state, const std::string& command);

// Entry point of both front doors: names in the "plugin:" space go to the
// shell's own plugins (the opener), every other name to invoke_handler.
CommandReply route_host_call(AppState* state, HostPlatform& platform, const std::string& command,
                             const std::optional<Json>& args);

// The rejection of a call whose message the channel cannot take in.
inline constexpr const char* kMalformedCall = "Malformed host call.";

// The deepest nesting of lists and objects a call may carry. The page's own
// calls nest two or three levels; copying or writing out a value nested
// hundreds of thousands of levels deep would exhaust the stack.
inline constexpr std::size_t kMaxCallNesting = 64;

// True when lists and objects inside `value` nest deeper than
// kMaxCallNesting. Walks the value without recursion.
bool nests_too_deeply(const Json& value);

// One call as the desktop window's message handler receives it from the
// injected script: {cmd, args} or, for a raw-bytes payload, {cmd, bytes: true}.
struct HostMessage {
  std::string command;
  std::optional<Json> args;  // empty for a raw-bytes payload
};

// Reads one message of the injected script; kMalformedCall when it is not
// such a message or its arguments nest too deeply.
Result<HostMessage> read_host_message(Json message);

// The longest address the opener hands on (8 KiB).
inline constexpr std::size_t kMaxOpenableUrlBytes = 8192;

// True for the addresses the opener may hand to the desktop: http, https,
// mailto and tel, at most kMaxOpenableUrlBytes long and free of control
// characters.
bool is_openable_url(const std::string& url);

}  // namespace qb
