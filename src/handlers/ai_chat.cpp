#include "handlers/ai_chat.h"

#include <mutex>
#include <optional>

#include "ai/provider.h"
#include "common/command_stop.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "handlers/params.h"
#include "handlers/sql_run.h"
#include "handlers/structure.h"
#include "handlers/tables.h"
#include "settings/ai_settings.h"

namespace qb {
namespace {

constexpr std::size_t kMaxHistoryEntries = 40;
constexpr std::size_t kMaxEntryChars = 8000;
constexpr std::size_t kMaxContextTables = 40;
constexpr int kMaxAttempts = 3;
constexpr const char* kNoConnection = "Not connected.";

// What the turn has gathered so far; null members stay null in the answer.
struct ChatTurn {
  std::string reply;
  std::optional<std::string> sql;
  std::optional<Json> result;
  std::vector<std::string> steps_sql;
};

AiSettings copy_ai_settings(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  return state.store.ai;
}

// The sanitised `messages` parameter: a JSON text of a list, or the list
// itself. Only the role and content texts of each entry are read, so a value
// nested however deeply is never copied or written out.
std::vector<Json> history_param(const Json& params) {
  const Json* sent = param_field(params, "messages");
  if (sent == nullptr) return {};
  if (!sent->is_string()) return sanitize_history(*sent);
  return sanitize_history(Json::parse(sent->get_ref<const std::string&>(), nullptr, false));
}

const std::string* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(key);
  return member != object.end() && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

bool is_chat_role(const std::string& role) { return role == "user" || role == "assistant" || role == "system"; }

std::string last_user_content(const std::vector<Json>& history) {
  for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
    if ((*entry)["role"] == "user") return (*entry)["content"].get<std::string>();
  }
  return {};
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

const Json& array_member(const Json& object, const char* key) {
  static const Json kEmpty = Json::array();
  if (!object.is_object()) return kEmpty;
  auto member = object.find(key);
  return member != object.end() && member->is_array() ? *member : kEmpty;
}

// One or two lines: the engine and the first table names, and the focus
// table's columns when it can be described.
Result<std::string> schema_context(AppState& state, const std::string& focus_table) {
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return fail(kNoConnection);
  auto tables = list_tables(*state.connection);
  if (!tables) return tables.take_error();
  std::string context = std::string("Engine: ") + engine_name(state.connection->engine()) +
                        ". Tables: " + joined(ai_table_names(array_member(*tables, "tables")));
  if (!focus_table.empty()) {
    // A focus table that cannot be described is left out; the chat goes on.
    auto structure = describe_table(*state.connection, focus_table);
    if (structure) {
      context += "\nFocus table `" + focus_table +
                 "` columns: " + joined(ai_column_names(array_member(*structure, "columns")));
    }
  }
  return context;
}

// The run of a proposal: the road of typed SQL with Edit-Mode off, whatever
// the stored flag says, so that nothing a provider proposes can write.
// Nothing when there is no connection.
std::optional<Result<Json>> run_proposal(AppState& state, const std::string& sql, std::size_t max_reply_bytes) {
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return std::nullopt;
  if (sql.size() > kMaxSqlBytes) return Result<Json>(fail(kQueryTooLong));
  return run_sql(*state.connection, sql, /*edit_mode=*/false, /*for_export=*/false, max_reply_bytes);
}

// What is left of the reply's cap for the result once the provider's text
// and the proposed statements are in it.
std::size_t result_room(std::size_t max_reply_bytes, const std::string& reply, const std::vector<std::string>& steps) {
  std::size_t taken = json_string_size(reply);
  for (const std::string& step : steps) taken += json_string_size(step) + 1;
  return max_reply_bytes > taken ? max_reply_bytes - taken : 0;
}

Json answer_json(ChatTurn turn) {
  return Json{{"reply", std::move(turn.reply)},
              {"result", turn.result ? std::move(*turn.result) : Json(nullptr)},
              {"sql", turn.sql ? Json(*turn.sql) : Json(nullptr)},
              {"steps_sql", std::move(turn.steps_sql)}};
}

}  // namespace

std::vector<Json> sanitize_history(const Json& entries) {
  std::vector<Json> kept;
  if (!entries.is_array()) return kept;
  for (const Json& entry : entries) {
    const std::string* role = text_member(entry, "role");
    const std::string* content = text_member(entry, "content");
    if (role == nullptr || !is_chat_role(*role) || content == nullptr || is_blank(*content)) continue;
    kept.push_back(Json{{"role", *role}, {"content", truncate_chars(*content, kMaxEntryChars)}});
  }
  if (kept.size() > kMaxHistoryEntries) kept.erase(kept.begin(), kept.end() - kMaxHistoryEntries);
  return kept;
}

std::vector<std::string> ai_table_names(const Json& tables) {
  std::vector<std::string> names;
  if (!tables.is_array()) return names;
  for (const Json& entry : tables) {
    if (names.size() >= kMaxContextTables) break;
    if (const std::string* name = text_member(entry, "name")) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> ai_column_names(const Json& columns) {
  std::vector<std::string> names;
  if (!columns.is_array()) return names;
  for (const Json& entry : columns) {
    if (const std::string* field = text_member(entry, "field")) names.push_back(*field);
  }
  return names;
}

Result<Json> handle_ai_chat(AppState& state, const Json& params, std::size_t max_reply_bytes) {
  AiSettings settings = copy_ai_settings(state);
  if (!is_ai_ready(settings)) return json_error("Configure an AI provider in AI settings first.");
  std::string focus_table = optional_param(params, "table");
  std::vector<Json> history = history_param(params);
  if (history.empty()) return json_error("Enter a message to chat with your data.");
  const std::string question = last_user_content(history);
  auto context = schema_context(state, focus_table);
  if (!context) return context.take_error();

  ChatTurn turn;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    // No lock is held while the provider is asked.
    auto answer = ask_provider(settings, history, *context);
    if (!answer) return answer.take_error();
    turn.reply = answer->reply;
    std::string proposed = trim(answer->sql);
    if (proposed.empty()) break;
    turn.steps_sql.push_back(proposed);
    auto run = run_proposal(state, proposed, result_room(max_reply_bytes, turn.reply, turn.steps_sql));
    if (!run) return fail(kNoConnection);
    // A stopped run is not a failure to show the provider: the turn ends.
    if (stop_requested()) return fail(kStopped);
    if (run->ok()) {
      Json& record = run->value();
      turn.sql = record.contains("sql") && record["sql"].is_string() ? record["sql"].get<std::string>() : proposed;
      turn.result = std::move(record);
      break;
    }
    const std::string error = run->error();
    turn.reply = answer->reply + "\n\nI proposed SQL, but it could not run: " + error;
    turn.sql = proposed;
    if (attempt == kMaxAttempts) break;
    history.push_back(
        Json{{"role", "assistant"}, {"content", answer->reply + "\nSQL: " + proposed + "\nError: " + error}});
    history.push_back(
        Json{{"role", "user"}, {"content", "That SQL failed (" + error + "). Fix it and answer: " + question}});
  }
  return json_success(answer_json(std::move(turn)));
}

}  // namespace qb
