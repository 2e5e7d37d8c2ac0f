#include "handlers/export_import.h"

#include <cmath>
#include <mutex>
#include <set>

#include "records/engine_types.h"
#include "dialects/elasticsearch_dialect.h"
#include "handlers/params.h"
#include "handlers/read_only.h"
#include "handlers/sql_text.h"
#include "sql/ident.h"

namespace qb {
namespace {

// 2^53: from here on a JavaScript number no longer tells neighbouring
// integers apart (2^53 + 1 arrives back as 2^53), so a key sent as a number
// of this size or beyond may have been rounded and would name another row.
// Such keys reach the page as their decimal text and come back as text.
constexpr std::int64_t kExactIntegerLimit = kMaxExactInteger + 1;

bool beyond_exact_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= static_cast<std::uint64_t>(kExactIntegerLimit);
  if (value.is_number_integer()) {
    std::int64_t number = value.get<std::int64_t>();
    return number <= -kExactIntegerLimit || number >= kExactIntegerLimit;
  }
  return false;
}

// The page writes export files from these rows; an integer that a
// JavaScript number would round travels as its decimal text instead, so the
// file holds the value exactly as the database does.
void carry_large_integers_as_text(std::vector<Json>& rows) {
  for (Json& row : rows) {
    if (!row.is_object()) continue;
    for (Json& cell : row) {
      if (beyond_exact_integer(cell)) cell = cell.dump();
    }
  }
}

// The number of leading rows whose JSON text fits `max_reply_bytes`. The
// reader already stopped at the budget; the large integers written as text
// since then may take a few bytes more, so the rows are counted again.
std::size_t rows_within_reply(const std::vector<Json>& rows, std::size_t max_reply_bytes) {
  const std::size_t budget = reply_row_budget(max_reply_bytes);
  std::size_t used = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    used += json_text_size(rows[index]) + 1;
    if (used > budget) return index;
  }
  return rows.size();
}

// `cut` says that the reader already stopped at the reply's byte budget.
Json export_reply(const std::string& table, std::vector<std::string> columns, std::vector<Json> rows,
                  std::size_t max_reply_bytes, bool cut) {
  carry_large_integers_as_text(rows);
  const std::size_t fitting = rows_within_reply(rows, max_reply_bytes);
  cut = cut || fitting < rows.size();
  rows.resize(fitting);
  std::size_t count = rows.size();
  return Json{{"ok", true},
              {"table", table},
              {"columns", Json(std::move(columns))},
              {"rows", Json(std::move(rows))},
              {"row_count", count},
              {"truncated", cut || count >= kExportTableCap}};
}

Result<Json> export_from(DbConnection& connection, const std::string& table, std::size_t max_reply_bytes) {
  // The rows' share of the reply, beside the table's name.
  const std::size_t row_bytes = reply_row_budget(max_reply_bytes, json_string_size(table));
  if (connection.engine() == Engine::Elasticsearch) {
    auto page = es_search(connection.es(), table, 1, static_cast<std::int64_t>(kExportTableCap), "", row_bytes);
    if (!page) return page.take_error();
    return export_reply(table, std::move(page->columns), std::move(page->rows), max_reply_bytes,
                        page->cut_at_byte_budget);
  }
  auto quoted = quote_ident(connection.engine(), table);
  if (!quoted) return quoted.take_error();
  QueryOptions options;
  options.max_bytes = row_bytes;
  auto rows =
      query_rows(connection, "SELECT * FROM " + *quoted + " LIMIT " + std::to_string(kExportTableCap), options);
  if (!rows) return rows.take_error();
  return export_reply(table, std::move(rows->columns), std::move(rows->rows), max_reply_bytes,
                      rows->cut_at_byte_budget);
}

Result<std::string> quoted_column_list(Engine engine, const std::vector<std::string>& columns) {
  std::string joined;
  for (const std::string& column : columns) {
    auto quoted = quote_ident(engine, column);
    if (!quoted) return quoted.take_error();
    if (!joined.empty()) joined += ", ";
    joined += *quoted;
  }
  return joined;
}

std::string row_values(Engine engine, const Json& row, std::size_t column_count) {
  std::string joined;
  for (std::size_t index = 0; index < column_count; ++index) {
    if (index > 0) joined += ", ";
    joined += row_literal(engine, index < row.size() ? row[index] : Json(nullptr));
  }
  return joined;
}

// The statements that make an import all or nothing. Inside a transaction
// the user opened it is a savepoint, so that the import neither commits nor
// rolls back the user's own work: that stays the user's to end.
struct ImportScope {
  const char* open;
  const char* keep;
  std::vector<const char*> undo;
};

ImportScope import_scope(DbConnection& connection) {
  if (transaction_open(connection)) {
    return {"SAVEPOINT quillbox_import", "RELEASE SAVEPOINT quillbox_import",
            {"ROLLBACK TO SAVEPOINT quillbox_import", "RELEASE SAVEPOINT quillbox_import"}};
  }
  return {begin_transaction_sql(connection.engine()), commit_sql(), {rollback_sql()}};
}

void undo_import(DbConnection& connection, const ImportScope& scope) {
  for (const char* sql : scope.undo) (void)execute_sql(connection, sql);
}

// Runs every INSERT inside one scope: on the first failure it undoes them
// all and names the 1-based row that failed.
Result<std::size_t> insert_all(DbConnection& connection, const std::string& insert_prefix,
                               const std::vector<Json>& rows, std::size_t column_count) {
  Engine engine = connection.engine();
  const ImportScope scope = import_scope(connection);
  QB_TRY_STATUS(execute_sql(connection, scope.open));
  std::size_t inserted = 0;
  for (const Json& row : rows) {
    if (inserted == kImportRowCap) break;
    auto done = execute_sql(connection, insert_prefix + row_values(engine, row, column_count) + ")");
    if (!done) {
      undo_import(connection, scope);
      return fail("Row " + std::to_string(inserted + 1) + ": " + done.error());
    }
    ++inserted;
  }
  auto kept = execute_sql(connection, scope.keep);
  if (!kept) {
    undo_import(connection, scope);
    return kept.take_error();
  }
  return inserted;
}

Result<Json> import_into(DbConnection& connection, const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<Json>& rows) {
  Engine engine = connection.engine();
  if (engine == Engine::Elasticsearch) return fail("Import is not supported for Elasticsearch in Quillbox v1.");
  if (columns.empty()) return fail("Missing columns.");
  auto quoted_table = quote_ident(engine, table);
  if (!quoted_table) return quoted_table.take_error();
  auto quoted_columns = quoted_column_list(engine, columns);
  if (!quoted_columns) return quoted_columns.take_error();
  std::size_t inserted = 0;
  if (!rows.empty()) {
    std::string prefix = "INSERT INTO " + *quoted_table + " (" + *quoted_columns + ") VALUES (";
    auto done = insert_all(connection, prefix, rows, columns.size());
    if (!done) return done.take_error();
    inserted = *done;
  }
  return json_success(Json{{"ok", true}, {"inserted", inserted}});
}

// The key the page sent must name every primary-key column of the table and
// nothing else; a partial key could match many rows.
Status check_key_columns(DbConnection& connection, const std::string& table, const Json& pk) {
  auto key_columns = primary_key_columns(connection, table);
  if (!key_columns) return key_columns.take_error();
  std::set<std::string> expected(key_columns->begin(), key_columns->end());
  std::set<std::string> sent;
  for (const auto& [name, value] : pk.items()) sent.insert(name);
  if (expected.empty() || expected != sent) {
    return fail("The row cannot be identified exactly: the key does not match the table's primary key.");
  }
  return {};
}

// True for the exact decimal text that a row carries for an integer beyond
// what the page holds as a number (see integer_cell).
bool is_large_integer_text(const Json& value) {
  if (!value.is_string()) return false;
  auto number = parse_decimal_i64(value.get<std::string>());
  return number && (*number > kMaxExactInteger || *number < -kMaxExactInteger) &&
         std::to_string(*number) == value.get<std::string>();
}

// The condition that names the row by one key column. The servers compare
// a quoted decimal text with an integer or decimal column exactly; SQLite
// does so only for a column with a numeric type, so there a large integer
// is compared both as the stored integer and as text, which matches the
// same single row whatever the column's declared type.
Result<std::string> key_condition(Engine engine, const std::string& name, const Json& value) {
  auto quoted = quote_ident(engine, name);
  if (!quoted) return quoted.take_error();
  auto literal = key_literal(engine, name, value);
  if (!literal) return literal.take_error();
  if (engine == Engine::Sqlite && is_large_integer_text(value)) {
    return *quoted + " IN (" + *literal + ", " + value.get<std::string>() + ")";
  }
  return *quoted + " = " + *literal;
}

Result<std::string> key_conditions(Engine engine, const Json& pk) {
  std::string joined;
  // A Json object iterates its keys in ascending byte order.
  for (const auto& [name, value] : pk.items()) {
    auto condition = key_condition(engine, name, value);
    if (!condition) return condition.take_error();
    if (!joined.empty()) joined += " AND ";
    joined += *condition;
  }
  return joined;
}

Result<Json> update_in(DbConnection& connection, const std::string& table, const std::string& column,
                       const std::optional<std::string>& value, bool is_null, const Json& pk) {
  Engine engine = connection.engine();
  if (engine == Engine::Elasticsearch) return fail("Edit-Mode is not available for Elasticsearch in Quillbox v1.");
  auto quoted_table = quote_ident(engine, table);
  if (!quoted_table) return quoted_table.take_error();
  auto quoted_column = quote_ident(engine, column);
  if (!quoted_column) return quoted_column.take_error();
  if (!pk.is_object() || pk.empty()) return fail("Primary key required for cell update.");
  auto conditions = key_conditions(engine, pk);
  if (!conditions) return conditions.take_error();
  QB_TRY_STATUS(check_key_columns(connection, table, pk));
  std::string new_value = (!is_null && value) ? quote_literal(engine, *value) : "NULL";
  std::string sql = "UPDATE " + *quoted_table + " SET " + *quoted_column + " = " + new_value + " WHERE " + *conditions;
  auto affected = execute_sql(connection, sql);
  if (!affected) return affected.take_error();
  return json_success(Json{{"ok", true}, {"affected_rows", *affected}, {"sql", sql}});
}

}  // namespace

std::string row_literal(Engine engine, const Json& value) {
  if (value.is_null()) return "NULL";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return dump_json(value);
  if (value.is_string()) return quote_literal(engine, value.get<std::string>());
  // A binary value, as rows carry it and the page's readers give it back,
  // is written as the same bytes.
  if (auto hex = binary_cell_hex(value)) return binary_literal(engine, *hex);
  // Any other list or object travels as its compact JSON text, quoted like
  // any other text, so it can never become part of the statement.
  return quote_literal(engine, dump_json(value));
}

Result<std::string> key_literal(Engine engine, const std::string& column, const Json& value) {
  if (value.is_null()) {
    return fail("The row cannot be identified exactly: its key " + column + " is null.");
  }
  if (value.is_boolean()) return std::string(value.get<bool>() ? "TRUE" : "FALSE");
  if (value.is_number()) {
    bool exact = true;
    if (value.is_number_unsigned()) {
      exact = value.get<std::uint64_t>() < static_cast<std::uint64_t>(kExactIntegerLimit);
    } else if (value.is_number_integer()) {
      std::int64_t number = value.get<std::int64_t>();
      exact = number > -kExactIntegerLimit && number < kExactIntegerLimit;
    } else {
      exact = std::fabs(value.get<double>()) < static_cast<double>(kExactIntegerLimit);
    }
    if (!exact) {
      return fail("The row cannot be identified exactly: its key " + column +
                  " is larger than the page can hold without loss.");
    }
    return dump_json(value);
  }
  if (value.is_string()) return quote_literal(engine, value.get<std::string>());
  if (auto hex = binary_cell_hex(value)) return binary_literal(engine, *hex);
  return quote_literal(engine, dump_json(value));
}

Result<Json> export_table(AppState& state, const std::string& table, std::size_t max_reply_bytes) {
  bool edit_mode = edit_mode_is_on(state);
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return fail(kNotConnected);
  auto reply =
      guarded_by_edit_mode(*state.connection, edit_mode, [&]() { return export_from(*state.connection, table, max_reply_bytes); });
  if (!reply) return reply.take_error();
  return json_success(std::move(*reply));
}

Result<Json> import_rows(AppState& state, const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<Json>& rows) {
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return fail(kNotConnected);
  return import_into(*state.connection, table, columns, rows);
}

Result<Json> update_cell(AppState& state, const std::string& table, const std::string& column,
                         const std::optional<std::string>& value, bool is_null, const Json& pk) {
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return fail(kNotConnected);
  return update_in(*state.connection, table, column, value, is_null, pk);
}

}  // namespace qb
