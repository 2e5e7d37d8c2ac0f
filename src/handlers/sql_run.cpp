#include "handlers/sql_run.h"

#include <glib.h>
#include <re2/re2.h>

#include <chrono>

#include "common/json_writer.h"
#include "common/text.h"
#include "dialects/elasticsearch_dialect.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/sqlite_column_export.h"
#include "handlers/params.h"
#include "handlers/sql_text.h"
#include "handlers/undoable_write.h"
#include "sql/ident.h"
#include "sql/validate.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Full Unicode upper-casing, so that no letter outside ASCII (a dotless i,
// a long s) can spell a refused keyword past the check.
std::string unicode_upper(const std::string& text) {
  std::string valid = to_valid_utf8(text);
  gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
  std::string result(upper);
  g_free(upper);
  return result;
}

// The text before its first white space (in the Unicode sense).
std::string first_word_of(const std::string& text) {
  const gchar* start = text.c_str();
  for (const gchar* cursor = start; *cursor; cursor = g_utf8_next_char(cursor)) {
    if (g_unichar_isspace(g_utf8_get_char(cursor))) return text.substr(0, static_cast<std::size_t>(cursor - start));
  }
  return text;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// `cut` says that the rows stopped at the reply's byte budget.
Json row_result(std::vector<std::string> columns, std::vector<Json> rows, std::size_t row_cap, bool cut,
                double elapsed, const std::string& sql) {
  std::size_t count = rows.size();
  return Json{{"ok", true},         {"columns", Json(std::move(columns))}, {"rows", Json(std::move(rows))},
              {"row_count", count}, {"truncated", cut || count >= row_cap}, {"elapsed_ms", elapsed},
              {"sql", sql}};
}

// The rows' share of a reply that also carries the SQL text (twice at most:
// as run and, in a failure, as sent).
std::size_t rows_budget_beside(const std::string& sql, std::size_t max_reply_bytes) {
  return reply_row_budget(max_reply_bytes, 2 * json_string_size(sql));
}

Json statement_result(std::uint64_t affected, double elapsed, const std::string& sql) {
  return Json{{"ok", true},          {"columns", Json::array()}, {"rows", Json::array()},
              {"row_count", 0},      {"truncated", false},       {"affected_rows", affected},
              {"write", true},       {"elapsed_ms", elapsed},    {"sql", sql}};
}

// The name after DESCRIBE is SQL text as the user typed it, not a name the
// database reported: only a plain name (ASCII letters, digits and
// underscores, dotted parts allowed) is read as a table name, so a quoted or
// otherwise unusual spelling reaches the engine as written.
bool is_plain_table_name(const std::string& name) {
  static const RE2 plain("[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*");
  return RE2::FullMatch(name, plain);
}

// DESCRIBE t on the engines that have no such statement: PRAGMA table_info
// on SQLite, the information schema on PostgreSQL. Any other name leaves the
// text as written.
std::string rewrite_describe(Engine engine, const std::string& text) {
  if (engine != Engine::Sqlite && engine != Engine::Postgres) return text;
  // The keyword is compared in ASCII, so that the offset of the name stays
  // that of the text itself.
  std::string lower = ascii_lower(text.substr(0, 9));
  std::size_t keyword = starts_with(lower, "describe ") ? 9 : starts_with(lower, "desc ") ? 5 : 0;
  if (keyword == 0) return text;
  std::string name = trim(text.substr(keyword));
  if (!is_plain_table_name(name)) return text;
  auto quoted = quote_qualified_name(engine, name);
  if (!quoted) return text;
  if (engine == Engine::Sqlite) return "PRAGMA table_info(" + *quoted + ")";
  return "SELECT column_name AS field, data_type AS type, is_nullable AS null, column_default AS default "
         "FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = '" +
         escape_literal_text(Engine::Postgres, name) + "' ORDER BY ordinal_position";
}

// The text that the SQL branch runs and whether it returns rows.
struct GuardedRun {
  std::string sql;
  bool query_path = false;
};

Result<GuardedRun> guard_sql(Engine engine, const std::string& text, bool edit_mode, std::size_t row_cap) {
  QB_TRY_STATUS(validate_sql(text, edit_mode, engine));
  GuardedRun run;
  run.sql = is_read_statement(text, engine) ? apply_limit(text, row_cap, engine) : normalize_sql(text, engine);
  run.sql = rewrite_describe(engine, run.sql);
  run.query_path = is_read_statement(run.sql, engine) ||
                   (engine == Engine::Sqlite && starts_with(ascii_lower(run.sql.substr(0, 6)), "pragma"));
  return run;
}

Result<Json> run_guarded_sql(DbConnection& connection, const std::string& text, bool edit_mode,
                             std::size_t row_cap, std::size_t max_reply_bytes) {
  auto run = guard_sql(connection.engine(), text, edit_mode, row_cap);
  if (!run) return run.take_error();
  auto start = Clock::now();
  if (run->query_path) {
    // Without Edit-Mode the engine refuses a statement that would write
    // even when its text got past the guard (a PRAGMA that sets a value).
    QueryOptions options;
    options.read_only = !edit_mode;
    // The LIMIT written into the text is not the only bound: a form the
    // rewrite cannot clamp (LIMIT 5, -1 or LIMIT 5 + 1000) stops here.
    options.max_rows = row_cap;
    options.max_bytes = rows_budget_beside(run->sql, max_reply_bytes);
    auto rows = query_rows(connection, run->sql, options);
    double elapsed = elapsed_ms(start);
    if (!rows) return rows.take_error();
    return row_result(std::move(rows->columns), std::move(rows->rows), row_cap, rows->cut_at_byte_budget, elapsed,
                      run->sql);
  }
  UndoableWrite write(connection, is_transaction_statement(run->sql, connection.engine())
                                      ? UndoableWrite::Shape::TransactionStatement
                                      : UndoableWrite::Shape::One);
  QB_TRY_STATUS(write.open());
  auto affected = write.execute(run->sql);
  if (affected) {
    Status kept = write.keep();
    if (!kept) affected = kept.take_error();
  }
  double elapsed = elapsed_ms(start);
  if (!affected) return affected.take_error();
  return statement_result(*affected, elapsed, run->sql);
}

// The first column of a query, handed by the engine straight from its
// result to the sink; nothing on an engine without such a reader.
std::optional<ColumnTexts> query_first_column(DbConnection& connection, const std::string& sql,
                                              std::size_t max_rows, ColumnSink& sink) {
  switch (connection.engine()) {
    case Engine::Sqlite: return sqlite_query_first_column(connection.sqlite(), sql, max_rows, sink);
    case Engine::MySql: return mysql_query_first_column(connection.mysql(), sql, max_rows, sink);
    case Engine::Postgres: return pg_query_first_column(connection.pg(), sql, max_rows, sink);
    case Engine::Elasticsearch: break;
  }
  return std::nullopt;
}

// The success envelope of an export written as the values arrive. Its keys
// keep their sorted order with `values` last, so the figures known only at
// the end (time, count, truncation) get room in front and are filled in
// when the read is over; the rest of their room stays blank.
class ExportEnvelopeWriter : public ColumnSink {
 public:
  ExportEnvelopeWriter(const std::string& sql, std::size_t max_reply_bytes)
      : sql_(sql), value_limit_(max_reply_bytes > kTail.size() ? max_reply_bytes - kTail.size() : 0) {
    writer_.stream_as_reply();
  }

  void column(const std::string& name) override { open(name); }

  bool value(std::string_view text) override {
    // A text takes at least its bytes and its quotes: one that
    // cannot fit is not written at all.
    if (!may_fit(text.size() + 2)) return false;
    JsonWriter::Mark before = writer_.mark();
    writer_.string(text);
    return kept(before);
  }

  bool binary_value(std::string_view bytes) override {
    if (!may_fit(2 * bytes.size() + 2)) return false;
    JsonWriter::Mark before = writer_.mark();
    writer_.hex_string(bytes);
    return kept(before);
  }

  JsonText finish(const ColumnTexts& read, std::size_t row_cap, double elapsed) {
    if (!opened_) open(std::nullopt);
    writer_.end_array();
    writer_.end_object();
    writer_.key("success");
    writer_.boolean(true);
    writer_.end_object();
    writer_.fill(elapsed_at_, json_number_text(elapsed));
    writer_.fill(count_at_, std::to_string(count_));
    writer_.fill(truncated_at_, full_ || read.rows >= row_cap ? "true" : "false");
    return writer_.take();
  }

 private:
  static constexpr std::string_view kTail = "]},\"success\":true}";

  // Whether a value of at least `least` bytes may still fit; the reply
  // stops at its last whole value once one does not.
  bool may_fit(std::size_t least) {
    if (least <= value_limit_ && writer_.size() <= value_limit_ - least) return true;
    full_ = true;
    return false;
  }

  bool kept(const JsonWriter::Mark& before) {
    if (writer_.size() > value_limit_) {
      writer_.rewind(before);
      full_ = true;
      return false;
    }
    ++count_;
    return true;
  }

  void open(const std::optional<std::string>& name) {
    opened_ = true;
    writer_.begin_object();
    writer_.key("data");
    writer_.begin_object();
    writer_.key("column");
    if (name) {
      writer_.string(*name);
    } else {
      writer_.null();
    }
    writer_.key("elapsed_ms");
    elapsed_at_ = writer_.placeholder(32);
    writer_.key("row_count");
    count_at_ = writer_.placeholder(20);
    writer_.key("sql");
    writer_.string(sql_);
    writer_.key("truncated");
    truncated_at_ = writer_.placeholder(5);
    writer_.key("values");
    writer_.begin_array();
  }

  const std::string& sql_;
  std::size_t value_limit_;
  JsonWriter writer_;
  bool opened_ = false;
  bool full_ = false;
  std::size_t count_ = 0;
  std::size_t elapsed_at_ = 0, count_at_ = 0, truncated_at_ = 0;
};

// The export of a SQL query, written straight from the engine's result into
// the reply; nothing when the general path must run instead.
std::optional<JsonText> fast_column_export(DbConnection& connection, const std::string& text,
                                           std::size_t max_reply_bytes) {
  Engine engine = connection.engine();
  // An ES|QL query is not held to the SQL guard; it takes the general path.
  if (engine == Engine::Elasticsearch) return std::nullopt;
  auto run = guard_sql(engine, text, /*edit_mode=*/false, kExportRowCap);
  if (!run || !run->query_path) return std::nullopt;
  auto start = Clock::now();
  ExportEnvelopeWriter envelope(run->sql, max_reply_bytes);
  auto read = query_first_column(connection, run->sql, kExportRowCap, envelope);
  if (!read) return std::nullopt;
  return envelope.finish(*read, kExportRowCap, elapsed_ms(start));
}

Result<Json> run_esql(DbConnection& connection, const std::string& text, std::size_t row_cap,
                      std::size_t max_reply_bytes) {
  auto start = Clock::now();
  auto query = esql_checked_query(text);
  if (!query) return query.take_error();
  auto reply = es_post_json(connection.es(), "/_query", Json{{"query", *query}});
  if (!reply) return reply.take_error();
  return esql_query_result(*reply, row_cap, *query, elapsed_ms(start), max_reply_bytes);
}

// A text cell is moved out of the result, which the export drops afterwards;
// with half a million rows the copies would cost more than the query.
Json cell_as_text(Json& value) {
  if (value.is_string()) return std::move(value);
  if (auto hex = binary_cell_hex(value)) return *hex;
  return dump_json(value);
}

Json column_export(Json result) {
  const Json* columns = result.contains("columns") ? &result["columns"] : nullptr;
  Json column = columns && columns->is_array() && !columns->empty() ? (*columns)[0] : Json(nullptr);
  Json values = Json::array();
  Json* rows = result.contains("rows") ? &result["rows"] : nullptr;
  if (column.is_string() && rows && rows->is_array()) {
    const std::string& name = column.get_ref<const std::string&>();
    values.get_ref<Json::array_t&>().reserve(rows->size());
    for (Json& row : *rows) {
      auto cell = row.find(name);
      if (cell == row.end() || cell->is_null()) continue;
      values.push_back(cell_as_text(*cell));
    }
  }
  auto copied = [&](const char* key) { return result.contains(key) ? result[key] : Json(nullptr); };
  std::size_t count = values.size();
  return Json{{"column", std::move(column)},   {"values", std::move(values)},   {"row_count", count},
              {"truncated", copied("truncated")}, {"elapsed_ms", copied("elapsed_ms")}, {"sql", copied("sql")}};
}

}  // namespace

Result<std::string> esql_checked_query(const std::string& text) {
  std::string query = trim(text);
  while (!query.empty() && query.back() == ';') query.pop_back();
  query = trim(query);
  if (query.empty()) return fail("Query is empty.");
  if (query.find(';') != std::string::npos) return fail("Only a single ES|QL statement is allowed.");
  static const char* const kRefused[] = {"DELETE ", "DROP ",  "CREATE ", "INSERT ",           "UPDATE ",
                                         "ALTER ",  "_BULK", "_DELETE_BY_QUERY", "_UPDATE_BY_QUERY",
                                         "ENRICH POLICY"};
  std::string upper = unicode_upper(query);
  for (const char* entry : kRefused) {
    if (upper.find(entry) == std::string::npos) continue;
    std::string shown = trim(entry);
    return fail("Keyword or API \"" + shown + "\" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1.");
  }
  std::string first_word = first_word_of(upper);
  if (first_word != "FROM" && first_word != "SHOW" && first_word != "META" && first_word != "ROW") {
    return fail("Use ES|QL (e.g. FROM my-index | LIMIT 20). Query DSL JSON is not supported yet.");
  }
  return query;
}

Json esql_query_result(const Json& reply, std::size_t row_cap, const std::string& query, double elapsed,
                       std::size_t max_reply_bytes) {
  std::vector<std::string> columns;
  if (reply.is_object() && reply.contains("columns") && reply["columns"].is_array()) {
    for (const Json& column : reply["columns"]) {
      if (column.is_object() && column.contains("name") && column["name"].is_string()) {
        columns.push_back(column["name"].get<std::string>());
      }
    }
  }
  columns = distinct_column_names(std::move(columns));
  std::vector<Json> rows;
  RowBudget budget(rows_budget_beside(query, max_reply_bytes));
  budget.take_columns(columns);
  bool cut = false;
  if (reply.is_object() && reply.contains("values") && reply["values"].is_array()) {
    for (const Json& values : reply["values"]) {
      if (rows.size() >= row_cap) break;
      Json row = Json::object();
      for (std::size_t index = 0; index < columns.size(); ++index) {
        Json cell = values.is_array() && index < values.size() ? values[index] : Json(nullptr);
        if (cell.is_array() || cell.is_object()) cell = dump_json(cell);
        row[columns[index]] = std::move(cell);
      }
      if (!budget.take_row(row)) {
        cut = true;
        break;
      }
      rows.push_back(std::move(row));
    }
  }
  return row_result(std::move(columns), std::move(rows), row_cap, cut, elapsed, query);
}

Result<Json> run_sql(DbConnection& connection, const std::string& text, bool edit_mode, bool for_export,
                     std::size_t max_reply_bytes) {
  std::size_t row_cap = for_export ? kExportRowCap : kRunRowCap;
  if (connection.engine() == Engine::Elasticsearch) return run_esql(connection, text, row_cap, max_reply_bytes);
  return run_guarded_sql(connection, text, edit_mode, row_cap, max_reply_bytes);
}

Json handle_sql_run(DbConnection& connection, const std::string& sql, bool edit_mode, std::size_t max_reply_bytes) {
  // The user's own ROLLBACK only undoes, so it runs with Edit-Mode off too;
  // the AI's runs never take this road.
  bool may_write = edit_mode || is_rollback_statement(sql, connection.engine());
  auto result = run_sql(connection, sql, may_write, /*for_export=*/false, max_reply_bytes);
  if (!result) return json_error_with_sql(result.error(), sql);
  return json_success(std::move(*result));
}

Result<JsonText> handle_sql_export(DbConnection& connection, const std::string& sql, std::size_t max_reply_bytes) {
  // The values go straight from the engine's result into the reply; a run
  // that fails there takes the general path, which reports the failure.
  if (auto fast = fast_column_export(connection, sql, max_reply_bytes)) return std::move(*fast);
  // The export is read-only whatever the stored Edit-Mode flag says.
  auto result = run_sql(connection, sql, /*edit_mode=*/false, /*for_export=*/true, max_reply_bytes);
  JsonWriter writer;
  writer.stream_as_reply();
  if (!result) {
    writer.value(json_error_with_sql(result.error(), sql));
  } else {
    writer.value(json_success(column_export(std::move(*result))));
  }
  return writer.take();
}

}  // namespace qb
