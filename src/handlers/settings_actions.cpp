/*
 * Serves the column value picker and the settings requests, answering each with a JSON envelope or
 * an error. The picker checks its parameters, quotes the names and has the column confirmed before
 * its query runs through guarded_by_edit_mode. The other actions work on state.store and hold
 * store_mutex until their reply is built, so a returned list matches the change just made. The
 * Elasticsearch check releases connection_mutex before store_mutex is taken, so the two locks are
 * never nested here.
 */
#include "handlers/settings_actions.h"

#include <algorithm>
#include <mutex>

#include "common/json_writer.h"
#include "handlers/catalog.h"
#include "handlers/params.h"
#include "handlers/read_only.h"
#include "handlers/sql_text.h"
#include "sql/ident.h"

namespace qb {
namespace {

// Both the comparison and the message that asks for the phrase use this constant, so they cannot
// drift apart.
constexpr const char* kEditModePhrase = "Edit-Mode";

// Walks the store without locking, so the caller must already hold store_mutex.
Json saved_query_list(const AppStore& store) {
  Json queries = Json::array();
  for (const SavedQuery& query : list_saved_queries(store)) queries.push_back(saved_query_json(query));
  return queries;
}

// Groups by the column to get one row per distinct value, the most frequent first. Table and
// column are pasted in unchanged, so they must arrive quoted. With "c", "t", no search and limit
// 80, the text ends in FROM "t" GROUP BY "c" ORDER BY cnt DESC LIMIT 80.
std::string distinct_values_sql(Engine engine, const std::string& table, const std::string& column,
                                const std::string& search, std::int64_t limit) {
  std::string filter;
  // The pickers let % and _ act as wildcards; only the quoting is the host's.
  if (!search.empty()) filter = " WHERE " + contains_condition(engine, column, search, /*literal_wildcards=*/false);
  return "SELECT " + column + " AS value, COUNT(*) AS cnt FROM " + table + filter + " GROUP BY " + column +
         " ORDER BY cnt DESC LIMIT " + std::to_string(limit);
}

// The lock ends with this call, so the answer is a snapshot; having no connection counts as false.
bool elasticsearch_connected(AppState& state) {
  std::lock_guard lock(state.connection_mutex);
  return state.connection && state.connection->engine() == Engine::Elasticsearch;
}

}  // namespace

Json saved_query_json(const SavedQuery& query) {
  return Json{{"id", query.id}, {"title", query.title}, {"sql", query.sql}, {"created", query.created}};
}

Result<Json> column_values(DbConnection* active, const Json& params, bool edit_mode, std::size_t max_reply_bytes) {
  auto table = required_param(params, "table");
  if (!table) return table.take_error();
  auto column = required_param(params, "column");
  if (!column) return column.take_error();
  std::string search = optional_param(params, "search");
  // A limit of 0 becomes 1 and 1000 becomes 200; an absent one gives 80.
  std::int64_t limit = std::clamp<std::int64_t>(int_param(params, "limit", 80), 1, 200);
  if (!active) return fail(kNotConnected);
  DbConnection& connection = *active;
  Engine engine = connection.engine();
  if (engine == Engine::Elasticsearch) {
    return fail("Guided column pickers are not available for Elasticsearch yet. Browse the index or use ES|QL.");
  }
  auto quoted_table = quote_ident(engine, *table);
  if (!quoted_table) return quoted_table.take_error();
  auto quoted_column = quote_ident(engine, *column);
  if (!quoted_column) return quoted_column.take_error();
  // Takes the names as sent, because the quoted forms are SQL text.
  QB_TRY_STATUS(engine_require_column(connection, *table, *column));
  std::string sql = distinct_values_sql(engine, *quoted_table, *quoted_column, search, limit);
  QueryOptions options;
  // LIMIT bounds the number of rows but not their size, so long values need a byte bound as well.
  options.max_bytes = reply_row_budget(max_reply_bytes);
  return guarded_by_edit_mode(connection, edit_mode, [&]() -> Result<Json> {
    auto rows = query_rows(connection, sql, options);
    if (!rows) return rows.take_error();
    return json_success(Json{{"ok", true},
                             {"columns", Json(rows->columns)},
                             {"values", Json(std::move(rows->rows))},
                             {"truncated", rows->cut_at_byte_budget}});
  });
}

// Only the value 1 turns the mode on; an absent field or 2 turns it off, which needs no phrase.
Result<Json> edit_mode_set_action(AppState& state, const Json& params) {
  bool enable = int_param(params, "enabled", 0) == 1;
  if (enable) {
    if (elasticsearch_connected(state)) {
      return json_error("Edit-Mode is not available for Elasticsearch in Quillbox v1 (read-only).");
    }
    // The match is exact, so "edit-mode" in lower case is refused.
    if (optional_param(params, "confirm") != kEditModePhrase) {
      return json_error(std::string("Type \u201c") + kEditModePhrase + "\u201d exactly to turn on Edit-Mode.");
    }
  }
  std::lock_guard lock(state.store_mutex);
  // The flag changes only together with the saved settings: a failed save
  // puts it back, so writes are never allowed while the reply says failure.
  const bool before = state.store.edit_mode;
  state.store.edit_mode = enable;
  Status saved = save_store(state.store);
  if (!saved) {
    state.store.edit_mode = before;
    return saved.take_error();
  }
  bool stored = state.store.edit_mode;
  return json_success(Json{{"edit_mode", stored}, {"label", stored ? "Edit-Mode" : "Read-only"}});
}

Result<Json> saved_list_action(AppState& state, const Json&) {
  std::lock_guard lock(state.store_mutex);
  return json_success(Json{{"queries", saved_query_list(state.store)}});
}

Result<Json> saved_save_action(AppState& state, const Json& params) {
  std::string title = optional_param(params, "title");
  auto sql = required_param(params, "sql");
  if (!sql) return sql.take_error();
  std::lock_guard lock(state.store_mutex);
  auto added = add_saved_query(state.store, title, *sql);
  if (!added) return added.take_error();
  return json_success(Json{{"query", saved_query_json(*added)}, {"queries", saved_query_list(state.store)}});
}

Result<Json> saved_delete_action(AppState& state, const Json& params) {
  auto id = required_param(params, "id");
  if (!id) return id.take_error();
  std::lock_guard lock(state.store_mutex);
  // A failed delete returns here, so no list is sent with it.
  QB_TRY_STATUS(delete_saved_query(state.store, *id));
  return json_success(Json{{"queries", saved_query_list(state.store)}});
}

// Dismissing again saves the store once more and gives the same reply.
Result<Json> tour_dismiss_action(AppState& state, const Json&) {
  std::lock_guard lock(state.store_mutex);
  state.store.tour_dismissed = true;
  QB_TRY_STATUS(save_store(state.store));
  return json_success(Json{{"ok", true}});
}

}  // namespace qb
