// Whole rows and single cells between the page and a table: the export of
// the first 2000 rows, the import of parsed rows (all of them or none) and
// the update of one edited cell. Each builds its SQL from quoted names and
// literals and answers the finished envelope.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "db/connection.h"

namespace qb {

inline constexpr std::size_t kExportTableCap = 2000;
inline constexpr std::size_t kImportRowCap = 2000;

// A value of an imported row as an SQL literal: texts, lists and objects
// quoted, null as NULL, booleans as true/false, numbers as written. The
// page's form of bytes, {"hex": digits}, is written as those bytes only for
// a column that takes bytes (`bytes_column`); elsewhere it is an object like
// any other, stored as its JSON text.
std::string row_literal(Engine engine, const Json& value, bool bytes_column = false);
// A primary-key value as an SQL literal, or the refusal when the value
// cannot name the row exactly (null, or an integer beyond what the page
// holds without loss).
Result<std::string> key_literal(Engine engine, const std::string& column, const Json& value);

// The export, the import and the cell update run on the active connection,
// whose lock the caller holds for the whole operation.

// The first 2000 rows, fewer when their text would pass `max_reply_bytes`
// (the reply then says it is truncated). With Edit-Mode off they are read
// within the read-only backstop.
Result<Json> export_table(DbConnection& connection, const std::string& table, bool edit_mode,
                          std::size_t max_reply_bytes = kMaxReplyBytes);
// Whether export_table_text writes the export on this engine: from the
// engine's result on the SQL engines, from the search's answer on
// Elasticsearch.
bool export_written_as_read(Engine engine);
// The whole reply of export_table, the envelope of "success" and "data",
// written as the rows are read straight from the engine's result instead
// of through row objects: the same text. Nothing on an engine without such
// a reader, which export_table then answers.
std::optional<Result<JsonText>> export_table_text(DbConnection& connection, const std::string& table, bool edit_mode,
                                                  std::size_t max_reply_bytes = kMaxReplyBytes);
// `hex_columns` names the columns whose values the file itself marked as
// bytes (a CSV header " (hex)", an SQL binary literal): their {"hex": ...}
// values are bytes whatever the column's type. In every other column only a
// binary column takes that form as bytes.
Result<Json> import_rows(DbConnection& connection, const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<Json>& rows, const std::vector<std::string>& hex_columns = {});
Result<Json> update_cell(DbConnection& connection, const std::string& table, const std::string& column,
                         const std::optional<std::string>& value, bool is_null, const Json& pk);

}  // namespace qb
