#include "handlers/dispatch.h"

#include <mutex>
#include <new>
#include <optional>
#include <variant>

#include "common/json_writer.h"
#include "handlers/ai_chat.h"
#include "handlers/browse.h"
#include "handlers/export_import.h"
#include "handlers/params.h"
#include "handlers/read_only.h"
#include "handlers/settings_actions.h"
#include "handlers/sql_run.h"
#include "handlers/structure.h"
#include "handlers/tables.h"

namespace qb {
namespace {

constexpr const char* kInvalidSubAction = "Invalid sub_action.";

// What an action needs of the shared state before its body runs.
enum class Uses {
  // The settings: the body takes the store lock itself (and switching
  // Edit-Mode on asks, under the connection lock, whether the connection is
  // Elasticsearch).
  Settings,
  // The active connection: the dispatcher reads the Edit-Mode flag, takes
  // the connection lock, opens a session that the server ended again, and
  // holds the lock until the body returns.
  Connection,
};

// One request as an action's body sees it.
struct ActionCall {
  ActionCall(AppState& state, const Json& params) : state(state), params(params) {}

  AppState& state;
  const Json& params;
  // The stored Edit-Mode flag, read under the store lock and released
  // before the connection lock was taken, so that both are never held.
  bool edit_mode = false;
  // The active connection, held under `connection_lock` for the whole
  // body; null when none is active or the action uses the settings only.
  DbConnection* connection = nullptr;
  std::unique_lock<std::mutex> connection_lock;

  // For a body that must not hold the lock while it waits for another
  // party (the AI provider): it takes the lock itself from then on.
  void release_connection() {
    connection = nullptr;
    if (connection_lock.owns_lock()) connection_lock.unlock();
  }
};

// The body that answers with an envelope.
using Action = Result<Json> (*)(ActionCall&);
// The body that writes the whole reply as text while its rows are read, so
// that the rows never stand in a tree; nothing when this request's reply is
// the envelope of the row's other body, which then runs under the same lock.
using TextAction = std::optional<Result<JsonText>> (*)(ActionCall&);

// The connection rule: the operation runs on the active connection, whose
// lock the dispatcher holds; without one the request is refused.
template <class Operation>
Result<Json> on_connection(ActionCall& call, Operation&& operation) {
  if (!call.connection) return fail(kNotConnected);
  auto data = operation(*call.connection);
  if (!data) return data.take_error();
  return json_success(std::move(*data));
}

// on_connection for an action that only reads: with Edit-Mode off, every
// statement it sends runs within the read-only backstop.
template <class Operation>
Result<Json> on_connection_reading(ActionCall& call, Operation&& operation) {
  return on_connection(call, [&](DbConnection& connection) {
    return guarded_by_edit_mode(connection, call.edit_mode, [&]() { return operation(connection); });
  });
}

// The whole reply of a request that is answered before any row is read.
JsonText envelope_text(const Json& envelope) {
  JsonWriter writer;
  writer.value(envelope);
  return writer.take();
}

Result<Json> tables_list(ActionCall& call) {
  if (!call.connection) return json_success(empty_table_list());
  return on_connection_reading(call, [](DbConnection& connection) { return list_tables(connection); });
}

Result<Json> table_structure(ActionCall& call) {
  auto table = required_param(call.params, "table");
  if (!table) return table.take_error();
  return on_connection_reading(call, [&](DbConnection& connection) { return describe_table(connection, *table); });
}

Result<BrowseRequest> browse_request(const Json& params) {
  auto table = required_param(params, "table");
  if (!table) return table.take_error();
  BrowseRequest request;
  request.table = *table;
  request.page = int_param(params, "page", 1);
  request.per_page = int_param(params, "per_page", 50);
  request.order_by = optional_param(params, "order_by");
  request.order = optional_param(params, "order");
  request.search = optional_param(params, "search");
  request.last_page = bool_param(params, "last_page").value_or(false);
  return request;
}

Result<Json> table_browse(ActionCall& call) {
  auto request = browse_request(call.params);
  if (!request) return request.take_error();
  return on_connection_reading(call, [&](DbConnection& connection) { return browse_table(connection, *request); });
}

// A page in the table's own order on SQLite, and every page of an index:
// written as its rows are read. Any other page, and a request that is
// refused, is left to table_browse before a read-only scope is opened,
// which on a server costs round trips.
std::optional<Result<JsonText>> table_browse_text(ActionCall& call) {
  auto request = browse_request(call.params);
  if (!request || !call.connection) return std::nullopt;
  DbConnection& connection = *call.connection;
  if (!browse_written_as_read(connection.engine(), *request)) return std::nullopt;
  std::optional<Result<JsonText>> text;
  Status status =
      run_guarded_by_edit_mode(connection, call.edit_mode, [&]() { text = browse_table_text(connection, *request); });
  if (!status) return Result<JsonText>(status.take_error());
  return text;
}

Result<Json> sql_run(ActionCall& call) {
  auto sql = required_param(call.params, "sql");
  if (!sql) return sql.take_error();
  if (sql->size() > kMaxSqlBytes) return json_error(kQueryTooLong);
  if (!call.connection) return fail(kNotConnected);
  return handle_sql_run(*call.connection, *sql, call.edit_mode);
}

// The export of a query always has its reply written as its values are
// read, so that half a million values never stand in a tree.
std::optional<Result<JsonText>> sql_export_text(ActionCall& call) {
  auto sql = required_param(call.params, "sql");
  if (!sql) return Result<JsonText>(sql.take_error());
  if (sql->size() > kMaxSqlBytes) return Result<JsonText>(envelope_text(json_error(kQueryTooLong)));
  if (!call.connection) return Result<JsonText>(fail(kNotConnected));
  return handle_sql_export(*call.connection, *sql);
}

Result<Json> sql_export(ActionCall& call) {
  // The text is read back here, so it is not the call's reply to stream.
  ScopedReplyStream not_the_reply(nullptr);
  auto text = *sql_export_text(call);
  if (!text) return text.take_error();
  return Json::parse(text->view());
}

Result<Json> cell_update(ActionCall& call) {
  if (!call.edit_mode) return json_error("Edit-Mode is off.");
  auto table = required_param(call.params, "table");
  if (!table) return table.take_error();
  auto column = required_param(call.params, "column");
  if (!column) return column.take_error();
  bool is_null = bool_param(call.params, "is_null").value_or(false);
  const Json* sent = param_field(call.params, "value");
  std::optional<std::string> value;
  if (sent && sent->is_string()) value = sent->get<std::string>();
  Json pk = object_param(param_field(call.params, "pk"));
  if (!call.connection) return fail(kNotConnected);
  return update_cell(*call.connection, *table, *column, value, is_null, pk);
}

Result<Json> column_values_of(ActionCall& call) {
  return column_values(call.connection, call.params, call.edit_mode, kMaxReplyBytes);
}

Result<Json> table_export(ActionCall& call) {
  auto table = required_param(call.params, "table");
  if (!table) return table.take_error();
  if (!call.connection) return fail(kNotConnected);
  return export_table(*call.connection, *table, call.edit_mode);
}

// An export written as its rows are read, on every engine that can; nothing
// for a request that is refused, which table_export then answers.
std::optional<Result<JsonText>> table_export_text(ActionCall& call) {
  auto table = required_param(call.params, "table");
  if (!table || !call.connection) return std::nullopt;
  return export_table_text(*call.connection, *table, call.edit_mode);
}

Result<Json> table_import(ActionCall& call) {
  if (!call.edit_mode) return json_error("Edit-Mode is off.");
  auto table = required_param(call.params, "table");
  if (!table) return table.take_error();
  std::vector<std::string> columns = string_list_param(param_field(call.params, "columns"));
  std::vector<Json> rows = rows_param(param_field(call.params, "rows"), columns);
  std::vector<std::string> hex_columns = string_list_param(param_field(call.params, "hex_columns"));
  if (!call.connection) return fail(kNotConnected);
  return import_rows(*call.connection, *table, columns, rows, hex_columns);
}

Result<Json> ai_chat(ActionCall& call) {
  if (call.connection && call.connection->engine() == Engine::Elasticsearch) {
    return json_error(
        "AI mode is not available for Elasticsearch yet. Use pro mode with ES|QL (e.g. FROM my-index | LIMIT 20).");
  }
  // The turn asks the provider with no lock held, and takes the connection
  // lock itself around each of its database steps.
  call.release_connection();
  return handle_ai_chat(call.state, call.params);
}

// A settings action's body, which reads the state and the parameters only.
template <Result<Json> (*Body)(AppState&, const Json&)>
Result<Json> on_settings(ActionCall& call) {
  return Body(call.state, call.params);
}

struct ActionRow {
  const char* name;
  Uses uses;
  Action run;
  // Set for an action that writes its reply as text itself: the transport's
  // road takes it, and `run` answers what it leaves and the envelope road.
  TextAction write = nullptr;
};

constexpr ActionRow kActions[] = {
    {"tables_list", Uses::Connection, tables_list},
    {"table_structure", Uses::Connection, table_structure},
    {"table_browse", Uses::Connection, table_browse, table_browse_text},
    {"sql_run", Uses::Connection, sql_run},
    {"sql_export", Uses::Connection, sql_export, sql_export_text},
    {"cell_update", Uses::Connection, cell_update},
    {"column_values", Uses::Connection, column_values_of},
    {"edit_mode_set", Uses::Settings, on_settings<edit_mode_set_action>},
    {"saved_list", Uses::Settings, on_settings<saved_list_action>},
    {"saved_save", Uses::Settings, on_settings<saved_save_action>},
    {"saved_delete", Uses::Settings, on_settings<saved_delete_action>},
    {"ai_chat", Uses::Connection, ai_chat},
    {"table_export", Uses::Connection, table_export, table_export_text},
    {"table_import", Uses::Connection, table_import},
    {"tour_dismiss", Uses::Settings, on_settings<tour_dismiss_action>},
};

const ActionRow* action_named(const Json& params) {
  const Json* sub_action = param_field(params, "sub_action");
  if (!sub_action || !sub_action->is_string()) return nullptr;
  const std::string& name = sub_action->get_ref<const std::string&>();
  for (const ActionRow& action : kActions) {
    if (name == action.name) return &action;
  }
  return nullptr;
}

// A request's answer: the reply's text, when its action wrote it, or the
// envelope that the transport then writes.
using Answer = std::variant<Result<Json>, Result<JsonText>>;

// The one order of every request. The action is found by its name. One that
// uses the connection reads the Edit-Mode flag under the store lock, then
// takes the connection lock, once, and opens again a session that the
// server ended since the last action (a transaction lost with it is
// reported and nothing runs). Its body then runs with the lock held: the
// text-writing body when the reply is wanted as text and the row has one,
// otherwise, or when that body leaves the request to it, the envelope's.
// The lock is released before an envelope is written out.
Answer answer(AppState& state, const Json& params, bool as_text) {
  const ActionRow* action = action_named(params);
  if (!action) return Result<Json>(json_error(kInvalidSubAction));
  ActionCall call(state, params);
  if (action->uses == Uses::Connection) {
    call.edit_mode = edit_mode_is_on(state);
    call.connection_lock = std::unique_lock(state.connection_mutex);
    Status reopened = reopen_if_lost(state.connection);
    if (!reopened) return Result<Json>(reopened.take_error());
    call.connection = state.connection.get();
  }
  if (as_text && action->write) {
    if (auto text = action->write(call)) return Answer(std::in_place_type<Result<JsonText>>, std::move(*text));
  }
  return action->run(call);
}

}  // namespace

// An allocation that fails in the middle of an action (a value or a reply
// too large for the memory the system gives) ends that action only. Every
// lock, statement and read-only scope is released as the failure unwinds,
// so the host answers with this text and takes the next call as usual.
Result<Json> dispatch_action(AppState& state, const Json& params) {
  try {
    return std::get<Result<Json>>(answer(state, params, /*as_text=*/false));
  } catch (const std::bad_alloc&) {
    return json_error(kOutOfMemory);
  }
}

Result<JsonText> dispatch_action_text(AppState& state, const Json& params) {
  try {
    Answer reply = answer(state, params, /*as_text=*/true);
    if (auto* text = std::get_if<Result<JsonText>>(&reply)) return std::move(*text);
    auto& envelope = std::get<Result<Json>>(reply);
    if (!envelope) return envelope.take_error();
    // Each part of the envelope is freed once written, so that a reply near
    // the cap is not held twice.
    JsonWriter writer;
    writer.stream_as_reply();
    writer.consume(*envelope);
    return writer.take();
  } catch (const std::bad_alloc&) {
    return envelope_text(json_error(kOutOfMemory));
  }
}

}  // namespace qb
