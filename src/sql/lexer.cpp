#include "sql/lexer.h"

#include <cstddef>

namespace qb {
namespace {

bool is_identifier_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// The end of a quoted piece that opens at `start` with `quote`; doubled quote
// characters stay inside, and with `backslash_escapes` a backslash takes the
// next byte with it.
std::size_t quoted_end(std::string_view sql, std::size_t start, char quote, bool backslash_escapes) {
  std::size_t pos = start + 1;
  while (pos < sql.size()) {
    char c = sql[pos];
    if (backslash_escapes && c == '\\') {
      pos += 2;
      continue;
    }
    if (c == quote) {
      if (pos + 1 < sql.size() && sql[pos + 1] == quote) {
        pos += 2;
        continue;
      }
      return pos + 1;
    }
    ++pos;
  }
  return sql.size();
}

// The length of a PostgreSQL dollar-quote tag ($$ or $name$) at `start`, or 0.
std::size_t dollar_tag_length(std::string_view sql, std::size_t start) {
  std::size_t pos = start + 1;
  if (pos < sql.size() && sql[pos] >= '0' && sql[pos] <= '9') return 0;  // $1 is a parameter
  while (pos < sql.size() && sql[pos] != '$') {
    if (!is_identifier_byte(sql[pos]) || sql[pos] == '$') return 0;
    ++pos;
  }
  return pos < sql.size() ? pos - start + 1 : 0;
}

// MySQL and SQLite end a line comment at a line feed only, so a carriage
// return alone stays inside it; PostgreSQL ends it at either.
std::size_t line_end(std::string_view sql, std::size_t start, Engine engine) {
  std::size_t pos = sql.find_first_of(engine == Engine::Postgres ? "\n\r" : "\n", start);
  return pos == std::string_view::npos ? sql.size() : pos;
}

// "--" starts a comment; on MySQL only when a blank or a control character
// follows it, or the text ends there, as the server reads it: 5--2 is five
// minus minus two.
bool starts_line_comment(std::string_view sql, std::size_t pos, Engine engine) {
  if (sql[pos] != '-' || pos + 1 >= sql.size() || sql[pos + 1] != '-') return false;
  if (engine != Engine::MySql || pos + 2 >= sql.size()) return true;
  unsigned char after = static_cast<unsigned char>(sql[pos + 2]);
  return after <= 0x20 || after == 0x7f;
}

std::size_t block_comment_end(std::string_view sql, std::size_t start) {
  std::size_t pos = sql.find("*/", start + 2);
  return pos == std::string_view::npos ? sql.size() : pos + 2;
}

// The end of the quoted piece or comment that starts at `pos`, or `pos` when
// none starts there.
std::size_t special_end(std::string_view sql, std::size_t pos, Engine engine, MysqlBackslashes backslashes,
                        SqlPieceKind* kind) {
  char c = sql[pos];
  char next = pos + 1 < sql.size() ? sql[pos + 1] : '\0';
  bool after_identifier = pos > 0 && is_identifier_byte(sql[pos - 1]);
  bool mysql = engine == Engine::MySql;
  *kind = SqlPieceKind::Comment;
  if (starts_line_comment(sql, pos, engine)) return line_end(sql, pos, engine);
  if (c == '/' && next == '*') return block_comment_end(sql, pos);
  if (c == '#' && mysql) return line_end(sql, pos, engine);
  *kind = SqlPieceKind::Quoted;
  if (c == '\'') {
    bool escape_string = engine == Engine::Postgres && pos > 0 && (sql[pos - 1] == 'E' || sql[pos - 1] == 'e') &&
                         !(pos > 1 && is_identifier_byte(sql[pos - 2]));
    return quoted_end(sql, pos, '\'', (mysql && backslashes.in_single_quotes) || escape_string);
  }
  if (c == '"') return quoted_end(sql, pos, '"', mysql && backslashes.in_double_quotes);
  if (c == '`') return quoted_end(sql, pos, '`', false);
  if (c == '[' && engine == Engine::Sqlite) {
    std::size_t close = sql.find(']', pos + 1);
    return close == std::string_view::npos ? sql.size() : close + 1;
  }
  if (c == '$' && engine == Engine::Postgres && !after_identifier) {
    std::size_t tag_length = dollar_tag_length(sql, pos);
    if (tag_length > 0) {
      std::string_view tag = sql.substr(pos, tag_length);
      std::size_t close = sql.find(tag, pos + tag_length);
      return close == std::string_view::npos ? sql.size() : close + tag_length;
    }
  }
  return pos;
}

std::vector<SqlPiece> split_pieces(std::string_view sql, Engine engine, MysqlBackslashes backslashes) {
  std::vector<SqlPiece> pieces;
  std::size_t code_start = 0;
  std::size_t pos = 0;
  while (pos < sql.size()) {
    SqlPieceKind kind;
    std::size_t end = special_end(sql, pos, engine, backslashes, &kind);
    if (end == pos) {
      ++pos;
      continue;
    }
    if (pos > code_start) pieces.push_back({SqlPieceKind::Code, sql.substr(code_start, pos - code_start)});
    pieces.push_back({kind, sql.substr(pos, end - pos)});
    pos = end;
    code_start = end;
  }
  if (sql.size() > code_start) pieces.push_back({SqlPieceKind::Code, sql.substr(code_start)});
  return pieces;
}

}  // namespace

std::vector<SqlPiece> split_sql(std::string_view sql, Engine engine) {
  return split_pieces(sql, engine, MysqlBackslashes{});
}

std::vector<SqlPiece> split_mysql_sql(std::string_view sql, MysqlBackslashes backslashes) {
  return split_pieces(sql, Engine::MySql, backslashes);
}

}  // namespace qb
