#include "lib.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/ai_settings_commands.h"
#include "commands/command_args.h"
#include "commands/connection_commands.h"
#include "commands/preferences.h"
#include "common/json_depth.h"
#include "common/text.h"
#include "handlers/dispatch.h"
#include "settings/ai_settings.h"

namespace qb {

namespace {

// From this size on the memory of a sent reply is handed back at once.
constexpr std::size_t kLargeReplyBytes = std::size_t{8} << 20;

}  // namespace

Result<std::unique_ptr<AppState>> app_state_new() {
  auto store = load_store();
  if (!store) return store.take_error();
  auto state = std::make_unique<AppState>();
  state->store = std::move(*store);
  // The program starts read-only whatever the settings file says: Edit-Mode
  // was given for a connection of an earlier run, not for the next one. The
  // file keeps its value until the next change is saved.
  state->store.edit_mode = false;
  return state;
}

const PickerSpec& sqlite_picker_spec() {
  static const PickerSpec picker{"Open SQLite database",
                               {{"SQLite", {"db", "sqlite", "sqlite3"}}, {"All files", {"*"}}}};
  return picker;
}

const PickerSpec& sql_dump_picker_spec() {
  static const PickerSpec picker{
      "Open SQL dump (.sql or .zip)",
      {{"SQL / ZIP", {"sql", "zip"}}, {"SQL", {"sql"}}, {"ZIP", {"zip"}}, {"All files", {"*"}}}};
  return picker;
}

bool is_openable_url(const std::string& url) {
  // A control character can split or disguise an address on its way to the
  // desktop's handler.
  if (url.size() > kMaxOpenableUrlBytes || holds_control_character(url)) return false;
  const std::string lowered = ascii_lower(url);
  for (const char* scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (lowered.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

bool nests_too_deeply(const Json& value) { return json_nests_deeper_than(value, kMaxCallNesting); }

Result<HostMessage> read_host_message(Json message) {
  if (!message.is_object()) return fail(kMalformedCall);
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return fail(kMalformedCall);
  auto bytes = message.find("bytes");
  if (bytes != message.end() && !bytes->is_boolean()) return fail(kMalformedCall);
  auto args = message.find("args");
  // The depth is checked before anything copies the arguments.
  if (args != message.end() && nests_too_deeply(*args)) return fail(kMalformedCall);
  HostMessage read{command->get<std::string>(), std::nullopt};
  if (bytes == message.end() || !bytes->get<bool>()) {
    read.args = args == message.end() ? Json::object() : std::move(*args);
  }
  return read;
}

namespace {

// One call as the command bodies see it.
struct Call {
  AppState* registered_state;
  HostPlatform& platform;
  CommandArgs args;

  // The registered AppState, read first by every command that declares it.
  Result<AppState*> state() const {
    if (!registered_state) {
      return fail("state not managed for field `state` on command `" + args.command() +
                  "`. You must call `.manage()` before using this command");
    }
    return registered_state;
  }
};

using Answer = Result<OrderedJson>;
using CommandBody = Answer (*)(const Call&);

#define QB_READ(name, expr)               \
  auto name##_read = (expr);              \
  if (!name##_read) return name##_read.take_error(); \
  auto& name = *name##_read

OrderedJson ordered(const Json& value) { return OrderedJson(value); }

OrderedJson nothing() { return OrderedJson(nullptr); }

// The action transport answers with the envelope already written as text,
// so that rows reach the page without a second tree or a second copy.
CommandReply quillbox_ajax(const Call& call) {
  auto state = call.state();
  if (!state) return CommandReply::reject(state.error());
  auto params = call.args.value("params");
  if (!params) return CommandReply::reject(params.error());
  auto envelope = dispatch_action_text(**state, *params);
  if (!envelope) return CommandReply::reject(envelope.error());
  return CommandReply::resolve_text(std::move(*envelope));
}

Answer connect(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(raw_config, call.args.value("config"));
  auto config = connection_config_from_json(raw_config);
  if (!config) return call.args.record_error("config", config.error());
  QB_READ(save, call.args.boolean("save"));
  return connection_connect(*state, *config, save);
}

Answer connect_saved(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(id, call.args.text("id"));
  return connection_connect_saved(*state, id);
}

Answer status(const Call& call) {
  QB_READ(state, call.state());
  return connection_status(*state);
}

Answer disconnect(const Call& call) {
  QB_READ(state, call.state());
  return connection_disconnect(*state);
}

Answer list_connections(const Call& call) {
  QB_READ(state, call.state());
  return connections_list(*state);
}

Answer delete_connection(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(id, call.args.text("id"));
  QB_TRY_STATUS(connection_delete(*state, id));
  return nothing();
}

Answer favorite_connection(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(id, call.args.text("id"));
  QB_READ(favorite, call.args.boolean("favorite"));
  QB_TRY_STATUS(connection_favorite(*state, id, favorite));
  return nothing();
}

Answer get_ai_settings(const Call& call) {
  QB_READ(state, call.state());
  return ordered(ai_settings_get(*state));
}

Answer set_ai_settings(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(raw_settings, call.args.value("settings"));
  auto update = ai_settings_update_from_json(raw_settings);
  if (!update) return call.args.record_error("settings", update.error());
  auto ready = ai_settings_set(*state, *update);
  if (!ready) return ready.take_error();
  return OrderedJson(*ready);
}

Answer get_locale(const Call& call) {
  QB_READ(state, call.state());
  return locale_get(*state);
}

Answer set_locale(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(locale, call.args.text("locale"));
  return locale_set(*state, locale);
}

Answer get_theme(const Call& call) {
  QB_READ(state, call.state());
  return theme_get(*state);
}

Answer set_theme(const Call& call) {
  QB_READ(state, call.state());
  QB_READ(theme, call.args.text("theme"));
  return theme_set(*state, theme);
}

// The pickers take no state and touch no lock; a path that is not valid
// UTF-8 reaches the page with U+FFFD in place of the bad bytes.
Answer pick(const Call& call, const PickerSpec& picker) {
  auto path = call.platform.pick_file(picker);
  if (!path) return nothing();
  return OrderedJson(to_valid_utf8(*path));
}

Answer pick_sqlite(const Call& call) { return pick(call, sqlite_picker_spec()); }
Answer pick_sql(const Call& call) { return pick(call, sql_dump_picker_spec()); }

// Asks the running command to stop; answers whether one was running. It runs
// beside that command, never behind it (on_call_arrival).
Answer stop_command(const Call& call) {
  QB_READ(state, call.state());
  return OrderedJson(state->command_stop.request());
}

using TextCommandBody = CommandReply (*)(const Call&);

// A command answers through `body`, or through `text_body` when it writes
// its reply as text itself.
struct CommandRow {
  const char* name;
  CommandBody body;
  TextCommandBody text_body = nullptr;
};

// The seventeen host commands; names match exactly and case-sensitively.
constexpr std::array<CommandRow, 17> kCommands{{
    {"quillbox_ajax", nullptr, quillbox_ajax},
    {"connection_connect", connect},
    {"connection_connect_saved", connect_saved},
    {"connection_status", status},
    {"connection_disconnect", disconnect},
    {"connections_list", list_connections},
    {"connection_delete", delete_connection},
    {"connection_favorite", favorite_connection},
    {"ai_settings_get", get_ai_settings},
    {"ai_settings_set", set_ai_settings},
    {"locale_get", get_locale},
    {"locale_set", set_locale},
    {"theme_get", get_theme},
    {"theme_set", set_theme},
    {"pick_sqlite_file", pick_sqlite},
    {"pick_sql_file", pick_sql},
    {"command_stop", stop_command},
}};

constexpr const char* kStopCommand = "command_stop";

// The commands that end what the running command works on.
constexpr const char* kCommandsThatStopTheRunningOne[] = {"connection_connect", "connection_connect_saved",
                                                          "connection_disconnect"};

CommandReply answer_of(Answer answer) {
  if (!answer) return CommandReply::reject(answer.error());
  return CommandReply::resolve(std::move(*answer));
}

CommandReply not_found(const std::string& command) { return CommandReply::reject("Command " + command + " not found"); }

CommandReply open_outbound_url(HostPlatform& platform, const std::optional<Json>& args) {
  CommandArgs reader(kOpenerCommand, args);
  auto url = reader.text("url");
  if (!url) return CommandReply::reject(url.error());
  // The page-side click rule already checked the scheme; a page script can
  // call the opener directly, so the host checks again.
  if (!is_openable_url(*url)) return CommandReply::reject("Not allowed to open url " + *url);
  platform.open_url(*url);
  return CommandReply::resolve(nothing());
}

}  // namespace

CommandReply invoke_handler(AppState* state, HostPlatform& platform, const std::string& command,
                            const std::optional<Json>& args) {
  auto row = std::find_if(kCommands.begin(), kCommands.end(),
                          [&](const CommandRow& candidate) { return command == candidate.name; });
  if (row == kCommands.end()) return not_found(command);
  const Call call{state, platform, CommandArgs(command, args)};
  if (command == kStopCommand) return answer_of(row->body(call));
  // Every other command is the one that a stop reaches while it runs.
  std::optional<RunningCommand> running;
  if (state) running.emplace(state->command_stop);
  CommandReply reply = row->text_body ? row->text_body(call) : answer_of(row->body(call));
  // A failure once a stop was asked for is the stop's answer; one that
  // already says so keeps what it adds (that a transaction ended with it).
  const bool says_stopped = reply.value.is_string() &&
                            reply.value.get_ref<const std::string&>().rfind(kStopped, 0) == 0;
  if (!reply.resolved && stop_requested() && !says_stopped) return CommandReply::reject(kStopped);
  return reply;
}

Arrival on_call_arrival(AppState* state, const std::string& command) {
  if (command == kStopCommand) return Arrival::AnswerNow;
  if (!state) return Arrival::Queue;
  for (const char* stopping : kCommandsThatStopTheRunningOne) {
    if (command == stopping) state->command_stop.request();
  }
  return Arrival::Queue;
}

JsonText take_reply_text(CommandReply& reply) {
  if (reply.text) {
    JsonText text = std::move(*reply.text);
    reply.text.reset();
    return text;
  }
  JsonWriter writer;
  writer.value(reply.value);
  return writer.take();
}

void return_reply_memory(std::size_t reply_bytes) {
  // Small answers leave nothing worth handing back.
  if (reply_bytes >= kLargeReplyBytes) malloc_trim(0);
}

CommandReply route_host_call(AppState* state, HostPlatform& platform, const std::string& command,
                             const std::optional<Json>& args) {
  if (args && nests_too_deeply(*args)) return CommandReply::reject(kMalformedCall);
  if (command.rfind("plugin:", 0) == 0) {
    if (command == kOpenerCommand) return open_outbound_url(platform, args);
    return not_found(command);
  }
  return invoke_handler(state, platform, command, args);
}

}  // namespace qb
