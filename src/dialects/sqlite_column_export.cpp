#include "dialects/sqlite_column_export.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "common/json_writer.h"
#include "common/text.h"
#include "sql/validate.h"

namespace qb {
namespace {

struct StatementOwner {
  sqlite3_stmt* stmt = nullptr;
  ~StatementOwner() { sqlite3_finalize(stmt); }
};

// Hands the cell over as the text the export writes: what the row object
// would hold, then a number or text as JSON writes it. Null and a
// non-finite number hand nothing over. The text goes from the statement to
// the sink without a copy in between.
bool send_cell_text(sqlite3_stmt* stmt, int index, ColumnSink& sink) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: {
      char digits[24];
      auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, index));
      return sink.value(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    }
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt, index);
      return !std::isfinite(value) || sink.value(json_number_text(value));
    }
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
      return sink.value(std::string_view(text ? text : "", text ? size : 0));
    }
    case SQLITE_BLOB: {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, index));
      std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
      return sink.binary_value(std::string_view(bytes ? bytes : "", bytes ? size : 0));
    }
    default: return true;
  }
}

std::string column_name(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return name == nullptr ? std::string() : to_valid_utf8(name);
}

std::optional<ColumnTexts> read_first_column(SqliteSession& session, const std::string& sql, std::size_t max_rows,
                                             ColumnSink& sink) {
  StatementOwner statement;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(session.db, sql.c_str(), static_cast<int>(sql.size()), &statement.stmt, &tail) != SQLITE_OK ||
      statement.stmt == nullptr) {
    return std::nullopt;
  }
  sqlite3_stmt* stmt = statement.stmt;
  std::size_t first_statement_end = static_cast<std::size_t>(tail - sql.c_str());
  if (!sqlite3_stmt_readonly(stmt) || sqlite3_bind_parameter_count(stmt) > 0 ||
      pragma_changes_database(normalize_sql(sql.substr(0, first_statement_end), Engine::Sqlite), Engine::Sqlite)) {
    return std::nullopt;
  }
  ColumnTexts result;
  int column_count = sqlite3_column_count(stmt);
  if (column_count == 0) {
    // Nothing to export; the general path gives the same empty answer.
    return std::nullopt;
  }
  result.column = column_name(stmt, 0);
  sink.column(*result.column);
  while (result.rows < max_rows) {
    int code = sqlite3_step(stmt);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return std::nullopt;
    ++result.rows;
    if (!send_cell_text(stmt, 0, sink)) break;
  }
  return result;
}

}  // namespace

std::optional<ColumnTexts> sqlite_query_first_column(SqliteSession& session, const std::string& sql,
                                                     std::size_t max_rows, ColumnSink& sink) {
  // The export is read-only: query_only is on while it reads.
  std::optional<ColumnTexts> texts;
  Status status = sqlite_within_read_only(session, [&]() -> Status {
    // A stopped export answers nothing here; the general path then says so.
    StoppableCall stoppable = sqlite_stoppable(session.db);
    if (!stoppable.stopped()) texts = read_first_column(session, sql, max_rows, sink);
    return {};
  });
  if (!status) return std::nullopt;
  return texts;
}

}  // namespace qb
