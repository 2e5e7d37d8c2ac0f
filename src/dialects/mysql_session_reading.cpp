#include "dialects/mysql_session_reading.h"

#include <array>
#include <vector>

#include "common/text.h"
#include "sql/lexer.h"

namespace qb {
namespace {

// The client character sets whose two-byte characters may end in a byte
// from 0x40 to 0x7E, a backslash or a backtick among them. The others (the
// single-byte sets, the UTF-8 forms and the EUC sets) never take an ASCII
// byte into a character; UCS-2, UTF-16 and UTF-32 cannot be client sets.
constexpr std::array<std::string_view, 5> kAsciiTrailCharsets = {"big5", "cp932", "gbk", "sjis", "gb18030"};

bool has_non_ascii_before_escape_or_backtick(std::string_view sql) {
  for (std::size_t pos = 1; pos < sql.size(); ++pos) {
    if ((sql[pos] == '\\' || sql[pos] == '`') && static_cast<unsigned char>(sql[pos - 1]) >= 0x80) return true;
  }
  return false;
}

// Whether the comma-separated sql_mode holds the flag, in any letter case.
bool holds_mode(std::string_view sql_mode, std::string_view flag) {
  std::size_t start = 0;
  while (start <= sql_mode.size()) {
    std::size_t comma = sql_mode.find(',', start);
    std::size_t end = comma == std::string_view::npos ? sql_mode.size() : comma;
    if (ascii_lower(trim(sql_mode.substr(start, end - start))) == ascii_lower(flag)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

bool same_pieces(const std::vector<SqlPiece>& first, const std::vector<SqlPiece>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t idx = 0; idx < first.size(); ++idx) {
    if (first[idx].kind != second[idx].kind || first[idx].text.size() != second[idx].text.size()) return false;
  }
  return true;
}

}  // namespace

bool mysql_reading_depends_on_session(std::string_view sql) {
  if (has_non_ascii_before_escape_or_backtick(sql)) return true;
  for (const SqlPiece& piece : split_sql(sql, Engine::MySql)) {
    if (piece.kind == SqlPieceKind::Quoted && piece.text.find('\\') != std::string_view::npos) return true;
  }
  return false;
}

Status refuse_other_session_reading(std::string_view sql, const MysqlSessionSettings& settings) {
  std::string charset = ascii_lower(settings.client_charset);
  for (std::string_view each : kAsciiTrailCharsets) {
    if (charset == each && has_non_ascii_before_escape_or_backtick(sql)) return fail(kMysqlSessionCharsetRefusal);
  }
  bool escapes = !holds_mode(settings.sql_mode, "NO_BACKSLASH_ESCAPES");
  MysqlBackslashes session{escapes, escapes && !holds_mode(settings.sql_mode, "ANSI_QUOTES")};
  if (!same_pieces(split_sql(sql, Engine::MySql), split_mysql_sql(sql, session))) {
    return fail(kMysqlSessionModeRefusal);
  }
  return {};
}

}  // namespace qb
