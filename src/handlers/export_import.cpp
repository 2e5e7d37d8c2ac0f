#include "handlers/export_import.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/command_stop.h"
#include "common/text.h"
#include "dialects/elasticsearch_dialect.h"
#include "handlers/catalog.h"
#include "handlers/params.h"
#include "handlers/read_only.h"
#include "handlers/sql_text.h"
#include "handlers/undoable_write.h"
#include "records/engine_types.h"
#include "sql/ident.h"

namespace qb {
namespace {

// 2^53: from here on a JavaScript number no longer tells neighbouring
// integers apart (2^53 + 1 arrives back as 2^53), so a key sent as a number
// of this size or beyond may have been rounded and would name another row.
// Such keys reach the page as their decimal text and come back as text.
constexpr std::int64_t kExactIntegerLimit = kMaxExactInteger + 1;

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

// Room for the row count, which stands before the rows: the cap's digits.
constexpr std::size_t kExportCountWidth = 4;
static_assert(kExportTableCap <= 9999, "the row count's room holds four digits");

// export_from's reply as text, in the envelope, with the keys in the order
// the tree's would take: the columns, then the rows, which the caller
// writes into writer() between head and tail. A reply whose rows' elements
// may be long is handed to the page in parts as they are written; one made
// for rows that stay short is not.
class ExportReplyText {
 public:
  explicit ExportReplyText(bool streamed = true) {
    if (streamed) writer_.stream_as_reply();
    writer_.begin_object();
    writer_.key("data");
    writer_.begin_object();
  }

  JsonWriter& writer() { return writer_; }

  // What stands before the rows; their count is filled in by the tail.
  void head(const std::vector<std::string>& columns) {
    writer_.key("columns");
    write_columns(writer_, columns);
    rest_of_head();
  }

  // head for columns known only once the rows are written: the tail fills
  // them into `room` blanks, if they fit (see fits).
  void head_with_room(std::size_t room) {
    writer_.key("columns");
    columns_at_ = writer_.placeholder(room);
    columns_room_ = room;
    rest_of_head();
  }

  // Whether the columns fit the room that head_with_room left.
  bool fits(const std::vector<std::string>& columns) const { return columns_text(columns).size() <= columns_room_; }

  // `cut` says that the rows stopped at the reply's byte budget; `columns`
  // are those for the room of head_with_room, and must fit it.
  JsonText tail(const std::string& table, std::size_t rows, bool cut, const std::vector<std::string>& columns = {}) {
    writer_.key("table");
    writer_.string(table);
    writer_.key("truncated");
    writer_.boolean(cut || rows >= kExportTableCap);
    writer_.end_object();
    writer_.key("success");
    writer_.boolean(true);
    writer_.end_object();
    // The later room first: taking out a room's blanks moves what follows.
    writer_.fill_closing(count_at_, kExportCountWidth, std::to_string(rows));
    if (columns_room_ > 0) writer_.fill_closing(columns_at_, columns_room_, columns_text(columns).view());
    return writer_.take();
  }

 private:
  static void write_columns(JsonWriter& writer, const std::vector<std::string>& columns) {
    writer.begin_array();
    for (const std::string& column : columns) writer.string(column);
    writer.end_array();
  }

  static JsonText columns_text(const std::vector<std::string>& columns) {
    JsonWriter writer;
    write_columns(writer, columns);
    return writer.take();
  }

  void rest_of_head() {
    writer_.key("ok");
    writer_.boolean(true);
    writer_.key("row_count");
    count_at_ = writer_.placeholder(kExportCountWidth);
    writer_.key("rows");
  }

  JsonWriter writer_;
  std::size_t count_at_ = 0;
  std::size_t columns_at_ = 0;
  std::size_t columns_room_ = 0;
};

// The export on an engine that writes rows as it reads them. The rows'
// budget is export_from's: the large integers are already text as they
// are written, so the tree's second count never cuts further.
Result<JsonText> written_export(DbConnection& connection, const std::string& table, std::size_t max_reply_bytes) {
  auto quoted = quote_ident(connection.engine(), table);
  if (!quoted) return quoted.take_error();
  QueryOptions options;
  options.max_bytes = reply_row_budget(max_reply_bytes, json_string_size(table));
  options.max_rows = kExportTableCap;
  ExportReplyText reply;
  auto before_rows = [&](const std::vector<std::string>& columns) { reply.head(columns); };
  auto written = write_query_rows(connection, "SELECT * FROM " + *quoted + " LIMIT " + std::to_string(kExportTableCap),
                                  options, reply.writer(), before_rows);
  if (!written) return written.take_error();
  return reply.tail(table, written->rows, written->cut_at_byte_budget);
}

// The room before an index export's rows for their columns, which the
// answer gives only as its rows are read. It holds the column lists of
// ordinary indexes many times over; longer ones are written into a reply
// made anew.
constexpr std::size_t kIndexColumnsRoom = 16 * 1024;
// What an index export's reply holds beside its rows and their columns.
constexpr std::size_t kIndexReplyFrameBytes = 256;

// The export of an index from the search's answer, its rows written as the
// answer is read, straight into the reply: the rows' text is about as long
// as the answer (and never longer than kStreamPartBytes), so the reply
// takes that room at once. Such rows never reach kStreamPartBytes, so the
// reply is handed over whole. An answer that the quick reader leaves
// alone, or whose rows stop at the budget or are long enough to be handed
// to the page in parts, gives the reply of export_from's row objects, read
// from the same answer. The reader writes its rows only when they all fit
// the budget with the large integers as text, so the row objects would
// have kept every one of them.
Result<JsonText> index_export_reply(const std::string& body, const std::string& table, std::size_t max_reply_bytes) {
  const std::size_t row_bytes = reply_row_budget(max_reply_bytes, json_string_size(table));
  {
    ExportReplyText reply(false);
    reply.writer().reserve_room(std::min(body.size(), kStreamPartBytes) + kIndexColumnsRoom +
                                json_string_size(table) + kIndexReplyFrameBytes);
    reply.head_with_room(kIndexColumnsRoom);
    const std::size_t rows_at = reply.writer().size();
    if (auto written = es_write_plain_search_answer(body, row_bytes, reply.writer(), EsIntegers::LargeAsText)) {
      if (reply.fits(written->columns)) return reply.tail(table, written->rows, false, written->columns);
      ExportReplyText wide;
      wide.head(written->columns);
      wide.writer().raw(reply.writer().view().substr(rows_at));
      return wide.tail(table, written->rows, false);
    }
  }
  auto page = es_page_from_answer(body, row_bytes);
  if (!page) return page.take_error();
  Json envelope = json_success(export_reply(table, std::move(page->columns), std::move(page->rows), max_reply_bytes,
                                            page->cut_at_byte_budget));
  JsonWriter writer;
  writer.stream_as_reply();
  writer.consume(envelope);
  return writer.take();
}

// The export of an index: one search of the export's cap, whose body's
// room the connection keeps for the next answer.
Result<JsonText> written_index_export(DbConnection& connection, const std::string& table,
                                      std::size_t max_reply_bytes) {
  auto answer = es_search_answer(connection.es(), table, 1, static_cast<std::int64_t>(kExportTableCap), "");
  if (!answer) return answer.take_error();
  Result<JsonText> reply = index_export_reply(answer->body, table, max_reply_bytes);
  es_keep_body_room(connection.es(), std::move(answer->body));
  return reply;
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

// The columns of the import, in its order, that take the page's form of
// bytes as bytes.
using BytesColumns = std::vector<bool>;

std::string row_values(Engine engine, const Json& row, const BytesColumns& bytes_columns) {
  std::string joined;
  for (std::size_t index = 0; index < bytes_columns.size(); ++index) {
    if (index > 0) joined += ", ";
    joined += row_literal(engine, index < row.size() ? row[index] : Json(nullptr), bytes_columns[index]);
  }
  return joined;
}

// A column whose type holds bytes: MySQL's BLOB and (VAR)BINARY types,
// PostgreSQL's bytea, and on SQLite a declared type of BLOB affinity (one
// that names BLOB, or none at all).
bool is_binary_type(Engine engine, const std::string& declared) {
  const std::string type = ascii_lower(declared);
  switch (engine) {
    case Engine::MySql: return type.find("blob") != std::string::npos || type.find("binary") != std::string::npos;
    case Engine::Postgres: return type == "bytea";
    case Engine::Sqlite: return type.find("blob") != std::string::npos || is_blank(type);
    case Engine::Elasticsearch: break;
  }
  return false;
}

bool holds_bytes_form(const std::vector<Json>& rows) {
  for (const Json& row : rows) {
    for (const Json& value : row) {
      if (binary_cell_hex(value)) return true;
    }
  }
  return false;
}

// Which columns take {"hex": ...} as bytes. The table's column types are
// read only when some value has that form.
Result<BytesColumns> bytes_columns_of(DbConnection& connection, const std::string& table,
                                      const std::vector<std::string>& columns, const std::vector<Json>& rows,
                                      const std::vector<std::string>& hex_columns) {
  BytesColumns bytes(columns.size(), false);
  if (!holds_bytes_form(rows)) return bytes;
  auto described = engine_table_columns(connection, table);
  if (!described) return described.take_error();
  for (std::size_t index = 0; index < columns.size(); ++index) {
    const std::string& name = columns[index];
    bool marked = std::find(hex_columns.begin(), hex_columns.end(), name) != hex_columns.end();
    bool binary = std::any_of(described->begin(), described->end(), [&](const ColumnEntry& column) {
      return column.field == name && is_binary_type(connection.engine(), column.type);
    });
    bytes[index] = marked || binary;
  }
  return bytes;
}

// Runs every INSERT as one write: on the first failure, a stop included,
// it undoes them all and names the 1-based row that failed.
Result<std::size_t> insert_all(DbConnection& connection, const std::string& insert_prefix,
                               const std::vector<Json>& rows, const BytesColumns& bytes_columns) {
  Engine engine = connection.engine();
  UndoableWrite write(connection, UndoableWrite::Shape::Several);
  QB_TRY_STATUS(write.open());
  std::size_t inserted = 0;
  for (const Json& row : rows) {
    if (inserted == kImportRowCap) break;
    auto done = write.execute(insert_prefix + row_values(engine, row, bytes_columns) + ")");
    if (!done) {
      // A stop is no fault of the row it landed in.
      if (done.error().rfind(kStopped, 0) == 0) return done.take_error();
      return fail("Row " + std::to_string(inserted + 1) + ": " + done.error());
    }
    ++inserted;
  }
  QB_TRY_STATUS(write.keep());
  return inserted;
}

Result<Json> import_into(DbConnection& connection, const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<Json>& rows, const std::vector<std::string>& hex_columns) {
  Engine engine = connection.engine();
  if (engine == Engine::Elasticsearch) return fail("Import is not supported for Elasticsearch in Quillbox v1.");
  if (columns.empty()) return fail("Missing columns.");
  auto quoted_table = quote_ident(engine, table);
  if (!quoted_table) return quoted_table.take_error();
  auto quoted_columns = quoted_column_list(engine, columns);
  if (!quoted_columns) return quoted_columns.take_error();
  std::size_t inserted = 0;
  if (!rows.empty()) {
    auto bytes_columns = bytes_columns_of(connection, table, columns, rows, hex_columns);
    if (!bytes_columns) return bytes_columns.take_error();
    std::string prefix = "INSERT INTO " + *quoted_table + " (" + *quoted_columns + ") VALUES (";
    auto done = insert_all(connection, prefix, rows, *bytes_columns);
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
  UndoableWrite write(connection, UndoableWrite::Shape::One);
  QB_TRY_STATUS(write.open());
  auto affected = write.execute(sql);
  if (!affected) return affected.take_error();
  QB_TRY_STATUS(write.keep());
  return json_success(Json{{"ok", true}, {"affected_rows", *affected}, {"sql", sql}});
}

}  // namespace

std::string row_literal(Engine engine, const Json& value, bool bytes_column) {
  if (value.is_null()) return "NULL";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return dump_json(value);
  if (value.is_string()) return quote_literal(engine, value.get<std::string>());
  // A binary value, as rows carry it and the page's readers give it back,
  // is written as the same bytes where bytes belong.
  if (bytes_column) {
    if (auto hex = binary_cell_hex(value)) return binary_literal(engine, *hex);
  }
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

Result<Json> export_table(DbConnection& connection, const std::string& table, bool edit_mode,
                          std::size_t max_reply_bytes) {
  auto reply =
      guarded_by_edit_mode(connection, edit_mode, [&]() { return export_from(connection, table, max_reply_bytes); });
  if (!reply) return reply.take_error();
  return json_success(std::move(*reply));
}

bool export_written_as_read(Engine engine) { return engine == Engine::Elasticsearch || rows_written_as_read(engine); }

std::optional<Result<JsonText>> export_table_text(DbConnection& connection, const std::string& table, bool edit_mode,
                                                  std::size_t max_reply_bytes) {
  if (!export_written_as_read(connection.engine())) return std::nullopt;
  std::optional<Result<JsonText>> text;
  Status status = run_guarded_by_edit_mode(connection, edit_mode, [&]() {
    text = connection.engine() == Engine::Elasticsearch ? written_index_export(connection, table, max_reply_bytes)
                                                        : written_export(connection, table, max_reply_bytes);
  });
  if (!status) return Result<JsonText>(status.take_error());
  return text;
}

Result<Json> import_rows(DbConnection& connection, const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<Json>& rows, const std::vector<std::string>& hex_columns) {
  return import_into(connection, table, columns, rows, hex_columns);
}

Result<Json> update_cell(DbConnection& connection, const std::string& table, const std::string& column,
                         const std::optional<std::string>& value, bool is_null, const Json& pk) {
  return update_in(connection, table, column, value, is_null, pk);
}

}  // namespace qb
