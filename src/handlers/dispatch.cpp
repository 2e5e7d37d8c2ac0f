#include "handlers/dispatch.h"

#include <cstring>
#include <new>
#include <mutex>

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

using Action = Result<Json> (*)(AppState&, const Json&);

// Runs a database operation on the active connection under the connection
// lock, which stays held until the operation returns.
template <class Operation>
Result<Json> with_connection(AppState& state, Operation&& operation) {
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return fail(kNotConnected);
  auto data = operation(*state.connection);
  if (!data) return data.take_error();
  return json_success(std::move(*data));
}

// The Edit-Mode flag, read under the store lock and released at once so
// that the connection lock is never taken while it is held.
bool stored_edit_mode(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  return state.store.edit_mode;
}

// with_connection for an action that only reads: with Edit-Mode off, every
// statement it sends runs within the read-only backstop.
template <class Operation>
Result<Json> with_connection_reading(AppState& state, Operation&& operation) {
  bool edit_mode = stored_edit_mode(state);
  return with_connection(state, [&](DbConnection& connection) {
    return guarded_by_edit_mode(connection, edit_mode, [&]() { return operation(connection); });
  });
}

Result<Json> tables_list(AppState& state, const Json&) {
  bool edit_mode = stored_edit_mode(state);
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return json_success(empty_table_list());
  auto tables = guarded_by_edit_mode(*state.connection, edit_mode, [&]() { return list_tables(*state.connection); });
  if (!tables) return tables.take_error();
  return json_success(std::move(*tables));
}

Result<Json> table_structure(AppState& state, const Json& params) {
  auto table = required_param(params, "table");
  if (!table) return table.take_error();
  return with_connection_reading(state, [&](DbConnection& connection) { return describe_table(connection, *table); });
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

Result<Json> table_browse(AppState& state, const Json& params) {
  auto request = browse_request(params);
  if (!request) return request.take_error();
  return with_connection_reading(state, [&](DbConnection& connection) { return browse_table(connection, *request); });
}

Result<Json> sql_run(AppState& state, const Json& params) {
  auto sql = required_param(params, "sql");
  if (!sql) return sql.take_error();
  if (sql->size() > kMaxSqlBytes) return json_error(kQueryTooLong);
  bool edit_mode = stored_edit_mode(state);
  return handle_sql_run(state, *sql, edit_mode);
}

// The export is the one action whose reply is written as text while the
// rows are read, so that half a million values never stand in a tree.
Result<JsonText> sql_export_text(AppState& state, const Json& params) {
  auto sql = required_param(params, "sql");
  if (!sql) return sql.take_error();
  if (sql->size() > kMaxSqlBytes) {
    JsonWriter refusal;
    refusal.value(json_error(kQueryTooLong));
    return refusal.take();
  }
  return handle_sql_export(state, *sql);
}

Result<Json> sql_export(AppState& state, const Json& params) {
  // The text is read back here, so it is not the call's reply to stream.
  ScopedReplyStream not_the_reply(nullptr);
  auto text = sql_export_text(state, params);
  if (!text) return text.take_error();
  return Json::parse(text->view());
}

Result<Json> cell_update(AppState& state, const Json& params) {
  if (!stored_edit_mode(state)) return json_error("Edit-Mode is off.");
  auto table = required_param(params, "table");
  if (!table) return table.take_error();
  auto column = required_param(params, "column");
  if (!column) return column.take_error();
  bool is_null = bool_param(params, "is_null").value_or(false);
  const Json* sent = param_field(params, "value");
  std::optional<std::string> value;
  if (sent && sent->is_string()) value = sent->get<std::string>();
  Json pk = object_param(param_field(params, "pk"));
  return update_cell(state, *table, *column, value, is_null, pk);
}

Result<Json> table_export(AppState& state, const Json& params) {
  auto table = required_param(params, "table");
  if (!table) return table.take_error();
  return export_table(state, *table);
}

Result<Json> table_import(AppState& state, const Json& params) {
  if (!stored_edit_mode(state)) return json_error("Edit-Mode is off.");
  auto table = required_param(params, "table");
  if (!table) return table.take_error();
  std::vector<std::string> columns = string_list_param(param_field(params, "columns"));
  std::vector<Json> rows = rows_param(param_field(params, "rows"), columns);
  std::vector<std::string> hex_columns = string_list_param(param_field(params, "hex_columns"));
  return import_rows(state, *table, columns, rows, hex_columns);
}

Result<Json> ai_chat(AppState& state, const Json& params) {
  {
    std::lock_guard lock(state.connection_mutex);
    if (state.connection && state.connection->engine() == Engine::Elasticsearch) {
      return json_error(
          "AI mode is not available for Elasticsearch yet. Use pro mode with ES|QL (e.g. FROM my-index | LIMIT 20).");
    }
  }
  return handle_ai_chat(state, params);
}

struct ActionRow {
  const char* name;
  Action run;
};

constexpr ActionRow kActions[] = {
    {"tables_list", tables_list},
    {"table_structure", table_structure},
    {"table_browse", table_browse},
    {"sql_run", sql_run},
    {"sql_export", sql_export},
    {"cell_update", cell_update},
    {"column_values", column_values_action},
    {"edit_mode_set", edit_mode_set_action},
    {"saved_list", saved_list_action},
    {"saved_save", saved_save_action},
    {"saved_delete", saved_delete_action},
    {"ai_chat", ai_chat},
    {"table_export", table_export},
    {"table_import", table_import},
    {"tour_dismiss", tour_dismiss_action},
};

// The actions that work on the active connection. Before each, a session
// that the server ended since the last action is opened again.
constexpr const char* kConnectionActions[] = {"tables_list", "table_structure", "table_browse", "sql_run",
                                              "sql_export",  "cell_update",     "column_values", "ai_chat",
                                              "table_export", "table_import"};

Status reopen_lost_connection(AppState& state, const std::string& name) {
  for (const char* action : kConnectionActions) {
    if (name != action) continue;
    std::lock_guard lock(state.connection_mutex);
    return reopen_if_lost(state.connection);
  }
  return {};
}

bool names_action(const Json& params, const char* name) {
  const Json* sub_action = param_field(params, "sub_action");
  return sub_action && sub_action->is_string() && sub_action->get_ref<const std::string&>() == name;
}

// A browse page whose reply is written as its rows are read; nothing when
// the page is not one of those, or the request is refused, which the
// general path then answers.
std::optional<Result<JsonText>> table_browse_text(AppState& state, const Json& params) {
  auto request = browse_request(params);
  if (!request) return std::nullopt;
  {
    // Any other page is left to the general path before the session is
    // checked or a read-only scope opened, which on a server cost round trips.
    std::lock_guard lock(state.connection_mutex);
    if (!state.connection || !browse_written_as_read(state.connection->engine(), *request)) return std::nullopt;
  }
  Status reopened = reopen_lost_connection(state, "table_browse");
  if (!reopened) return Result<JsonText>(reopened.take_error());
  bool edit_mode = stored_edit_mode(state);
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return std::nullopt;
  DbConnection& connection = *state.connection;
  std::optional<Result<JsonText>> text;
  Status status =
      run_guarded_by_edit_mode(connection, edit_mode, [&]() { text = browse_table_text(connection, *request); });
  if (!status) return Result<JsonText>(status.take_error());
  return text;
}

// A table export whose reply is written as its rows are read; nothing when
// the general path answers it.
std::optional<Result<JsonText>> table_export_text(AppState& state, const Json& params) {
  auto table = required_param(params, "table");
  if (!table) return std::nullopt;
  {
    std::lock_guard lock(state.connection_mutex);
    if (!state.connection || !export_written_as_read(state.connection->engine())) return std::nullopt;
  }
  Status reopened = reopen_lost_connection(state, "table_export");
  if (!reopened) return Result<JsonText>(reopened.take_error());
  return export_table_text(state, *table);
}

Result<Json> dispatch(AppState& state, const Json& params);

Result<JsonText> dispatch_text(AppState& state, const Json& params) {
  if (names_action(params, "sql_export")) return sql_export_text(state, params);
  if (names_action(params, "table_browse")) {
    if (auto text = table_browse_text(state, params)) return std::move(*text);
  }
  if (names_action(params, "table_export")) {
    if (auto text = table_export_text(state, params)) return std::move(*text);
  }
  auto envelope = dispatch(state, params);
  if (!envelope) return envelope.take_error();
  // Each part of the envelope is freed once written, so that a reply near
  // the cap is not held twice.
  JsonWriter writer;
  writer.stream_as_reply();
  writer.consume(*envelope);
  return writer.take();
}

Result<Json> dispatch(AppState& state, const Json& params) {
  const Json* sub_action = param_field(params, "sub_action");
  if (!sub_action || !sub_action->is_string()) return json_error("Invalid sub_action.");
  const std::string& name = sub_action->get_ref<const std::string&>();
  for (const ActionRow& action : kActions) {
    if (name != action.name) continue;
    QB_TRY_STATUS(reopen_lost_connection(state, name));
    return action.run(state, params);
  }
  return json_error("Invalid sub_action.");
}

}  // namespace

// An allocation that fails in the middle of an action (a value or a reply
// too large for the memory the system gives) ends that action only. Every
// lock, statement and read-only scope is released as the failure unwinds,
// so the host answers with this text and takes the next call as usual.
Result<Json> dispatch_action(AppState& state, const Json& params) {
  try {
    return dispatch(state, params);
  } catch (const std::bad_alloc&) {
    return json_error(kOutOfMemory);
  }
}

Result<JsonText> dispatch_action_text(AppState& state, const Json& params) {
  try {
    return dispatch_text(state, params);
  } catch (const std::bad_alloc&) {
    JsonWriter refusal;
    refusal.value(json_error(kOutOfMemory));
    return refusal.take();
  }
}

}  // namespace qb
