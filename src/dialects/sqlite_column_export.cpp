#include "dialects/sqlite_column_export.h"

#include <glib.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "sql/validate.h"

namespace qb {
namespace {

struct StatementOwner {
  sqlite3_stmt* stmt = nullptr;
  ~StatementOwner() { sqlite3_finalize(stmt); }
};

// True when the bytes are valid UTF-8 (NUL bytes count as invalid, as
// they do for to_valid_utf8). Plain ASCII, the common case, is checked
// eight bytes at a time without the library call.
bool is_clean_utf8(const char* text, std::size_t size) {
  constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + pos, sizeof word);
    // A byte of 0x80 or more, or a zero byte, sets its high bit here.
    if (((word | ((word - kLowBits) & ~word)) & kHighBits) != 0) break;
  }
  for (; pos < size; ++pos) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte == 0 || byte >= 0x80) return g_utf8_validate(text, static_cast<gssize>(size), nullptr);
  }
  return true;
}

// Appends the cell as the text the export writes: what the row object would
// hold, then a number or text as JSON writes it. Null and a non-finite
// number append nothing. Each value is built once, in place, because an
// export may hold half a million of them.
void append_cell_text(sqlite3_stmt* stmt, int index, Json::array_t& values) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: {
      char digits[24];
      auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, index));
      values.emplace_back(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
      return;
    }
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt, index);
      if (std::isfinite(value)) values.emplace_back(dump_json(Json(value)));
      return;
    }
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
      std::string_view bytes(text ? text : "", text ? size : 0);
      if (is_clean_utf8(bytes.data(), bytes.size())) {
        values.emplace_back(bytes);
      } else {
        values.emplace_back(to_valid_utf8(bytes));
      }
      return;
    }
    case SQLITE_BLOB:
      values.emplace_back("<blob " + std::to_string(sqlite3_column_bytes(stmt, index)) + " bytes>");
      return;
    default: return;
  }
}

std::string column_name(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return name == nullptr ? std::string() : to_valid_utf8(name);
}

}  // namespace

std::optional<ColumnTexts> sqlite_query_first_column(SqliteSession& session, const std::string& sql) {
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
  // A row object keeps the last column of a name, so that one is read.
  int source = 0;
  for (int index = 1; index < column_count; ++index) {
    if (column_name(stmt, index) == *result.column) source = index;
  }
  for (;;) {
    int code = sqlite3_step(stmt);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return std::nullopt;
    ++result.rows;
    append_cell_text(stmt, source, result.values);
  }
  return result;
}

}  // namespace qb
