// Fuzzes the read-only guard and the row cap: no input may crash them,
// every SELECT or WITH query that apply_limit returns must carry a top-level
// LIMIT (on PostgreSQL and MySQL, or a FETCH FIRST/NEXT) whose row count is
// at most the cap, and no write (a WITH clause followed by INSERT, UPDATE,
// DELETE or REPLACE among them) ever gets one. On MySQL a text for which the
// session's settings do not matter must read alike in every session.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "dialects/mysql_session_reading.h"
#include "sql/lexer.h"
#include "sql/validate.h"

namespace {

constexpr std::uint64_t kCap = 200;

bool is_word_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

// The lower-case ASCII `word` (letters and blanks) at pos, after no word byte.
bool starts_with_word(const std::string& text, std::size_t pos, const char* word) {
  std::size_t length = std::strlen(word);
  for (std::size_t i = 0; i < length; ++i) {
    if (pos + i >= text.size() || (text[pos + i] | 0x20) != (word[i] | 0x20)) return false;
  }
  return pos == 0 || !is_word_byte(text[pos - 1]);
}

bool starts_with_limit(const std::string& text, std::size_t pos) { return starts_with_word(text, pos, "limit"); }

// True when the word ROW or ROWS follows somewhere after pos.
bool row_word_after(const std::string& text, std::size_t pos) {
  for (std::size_t at = pos; at < text.size(); ++at) {
    if (starts_with_word(text, at, "row")) return true;
  }
  return false;
}

// The row count of "FETCH FIRST n ROWS" or "FETCH NEXT n ROWS" at pos: n, 1
// when no number follows (one row, or an expression that the row reader
// bounds), or -1 when no such clause starts there.
long long fetch_count_at(const std::string& text, std::size_t pos) {
  for (const char* opening : {"fetch first", "fetch next"}) {
    if (!starts_with_word(text, pos, opening)) continue;
    std::size_t at = pos + std::strlen(opening);
    if (at >= text.size() || is_word_byte(text[at])) continue;
    if (text[at] != ' ') return row_word_after(text, at) ? 1 : -1;
    ++at;
    // The count may stand in parentheses: FETCH FIRST (10) ROWS.
    bool parenthesized = at < text.size() && text[at] == '(';
    if (parenthesized) {
      ++at;
      while (at < text.size() && text[at] == ' ') ++at;
    }
    std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == begin) return !parenthesized && row_word_after(text, at) ? 1 : -1;
    std::size_t digits = at - begin;
    while (at < text.size() && text[at] == ' ') ++at;
    if (parenthesized) {
      if (at >= text.size() || text[at] != ')') return -1;
      ++at;
      while (at < text.size() && text[at] == ' ') ++at;
    }
    bool row_next = at + 3 <= text.size() && (text[at] | 0x20) == 'r' && (text[at + 1] | 0x20) == 'o' &&
                    (text[at + 2] | 0x20) == 'w';
    if (!row_next) return -1;
    if (digits > 18) return 1LL << 62;
    return std::atoll(text.substr(begin, digits).c_str());
  }
  return -1;
}

// Reads "LIMIT n" or "LIMIT n, m" at pos; returns the row count, or -1.
long long limit_count_at(const std::string& text, std::size_t pos) {
  std::size_t cursor = pos + 5;
  if (cursor >= text.size() || text[cursor] != ' ') return -1;
  ++cursor;
  auto read_number = [&](std::size_t& at) -> long long {
    std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == begin || at - begin > 18) return at == begin ? -1 : 1LL << 62;
    return std::atoll(text.substr(begin, at - begin).c_str());
  };
  long long first = read_number(cursor);
  if (first < 0) return -1;
  if (cursor + 1 < text.size() && text[cursor] == ',' && text[cursor + 1] == ' ') {
    cursor += 2;
    long long second = read_number(cursor);
    if (second >= 0) return second;
  }
  return first;
}

void check_capped(const std::string& out, qb::Engine engine) {
  std::vector<qb::SqlPiece> pieces = qb::split_sql(out, engine);
  // A cap appended inside an unclosed literal is rejected by every database.
  if (!pieces.empty() && pieces.back().kind == qb::SqlPieceKind::Quoted) return;
  int depth = 0;
  bool found = false;
  for (const qb::SqlPiece& piece : pieces) {
    if (piece.kind != qb::SqlPieceKind::Code) continue;
    std::size_t begin = static_cast<std::size_t>(piece.text.data() - out.data());
    for (std::size_t pos = begin; pos < begin + piece.text.size(); ++pos) {
      if (out[pos] == '(') ++depth;
      if (out[pos] == ')') --depth;
      if (depth > 0) continue;
      long long count = -1;
      if (starts_with_limit(out, pos)) count = limit_count_at(out, pos);
      if (count < 0 && engine != qb::Engine::Sqlite) count = fetch_count_at(out, pos);
      if (count < 0) continue;
      found = true;
      if (count > static_cast<long long>(kCap)) {
        std::fprintf(stderr, "cap exceeded: %s\n", out.c_str());
        std::abort();
      }
    }
  }
  // A cap appended inside an unclosed parenthesis is rejected as well.
  if (!found && depth > 0) return;
  if (!found) {
    std::fprintf(stderr, "no top-level LIMIT: %s\n", out.c_str());
    std::abort();
  }
}

// The first statement verb outside every parenthesis after a leading WITH,
// read here independently of the guard; empty when there is none.
std::string with_main_verb(const std::string& normalized, qb::Engine engine) {
  static const char* const kVerbs[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "VALUES", "TABLE"};
  int depth = 0;
  int words = 0;
  for (const qb::SqlPiece& piece : qb::split_sql(normalized, engine)) {
    if (piece.kind != qb::SqlPieceKind::Code) continue;
    std::string word;
    std::string text(piece.text);
    text += ' ';
    for (char c : text) {
      if (is_word_byte(c) || c == '$') {
        word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        continue;
      }
      if (!word.empty() && depth == 0) {
        if (words++ == 0 && word != "WITH") return "";
        for (const char* verb : kVerbs) {
          if (words > 1 && word == verb) return word;
        }
      }
      word.clear();
      if (c == '(') ++depth;
      if (c == ')') --depth;
    }
  }
  return "";
}

// A text that mysql_reading_depends_on_session calls safe must be split
// alike by every sql_mode and be let through by every session.
void check_session_independent(const std::string& sql) {
  if (qb::mysql_reading_depends_on_session(sql)) return;
  std::vector<qb::SqlPiece> expected = qb::split_sql(sql, qb::Engine::MySql);
  for (qb::MysqlBackslashes reading : {qb::MysqlBackslashes{true, false}, qb::MysqlBackslashes{false, false}}) {
    std::vector<qb::SqlPiece> pieces = qb::split_mysql_sql(sql, reading);
    bool same = pieces.size() == expected.size();
    for (std::size_t idx = 0; same && idx < pieces.size(); ++idx) {
      same = pieces[idx].kind == expected[idx].kind && pieces[idx].text.size() == expected[idx].text.size();
    }
    if (!same) {
      std::fprintf(stderr, "read otherwise by a session: %s\n", sql.c_str());
      std::abort();
    }
  }
  if (!qb::refuse_other_session_reading(sql, {"ANSI_QUOTES,NO_BACKSLASH_ESCAPES", "gbk"})) {
    std::fprintf(stderr, "refused though no setting matters: %s\n", sql.c_str());
    std::abort();
  }
}

bool is_write_verb(const std::string& verb) {
  return verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "REPLACE";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const qb::Engine engines[] = {qb::Engine::MySql, qb::Engine::Postgres, qb::Engine::Sqlite};
  qb::Engine engine = engines[data[0] % 3];
  bool edit_mode = (data[0] & 0x80) != 0;
  std::string sql(reinterpret_cast<const char*>(data + 1), size - 1);

  (void)qb::validate_sql(sql, edit_mode, engine);
  if (engine == qb::Engine::MySql) check_session_independent(sql);
  (void)qb::is_read_statement(sql, engine);
  std::string normalized = qb::normalize_sql(sql, engine);
  (void)qb::pragma_changes_database(normalized, engine);
  std::string out = qb::apply_limit(sql, kCap, engine);
  std::string word = out.substr(0, 6);
  for (char& c : word) c = static_cast<char>(c & ~0x20);
  bool capped_query = (word == "SELECT" && (out.size() == 6 || !is_word_byte(out[6]))) ||
                      (word.substr(0, 4) == "WITH" && (out.size() == 4 || !is_word_byte(out[4])));
  // SQL from the page arrives in JSON strings, so it is always valid UTF-8
  // without NUL bytes; on other bytes the fuzzer's own word boundaries need
  // not agree with the guard's, and no database would take the text.
  bool page_text = qb::to_valid_utf8(sql) == sql && sql.find('\0') == std::string::npos;
  bool writes = !qb::is_read_statement(sql, engine);
  if (page_text && is_write_verb(with_main_verb(normalized, engine)) && !writes) {
    std::fprintf(stderr, "WITH write taken for a read: %s\n", normalized.c_str());
    std::abort();
  }
  if (writes && out != normalized) {
    std::fprintf(stderr, "LIMIT given to a write: %s\n", out.c_str());
    std::abort();
  }
  if (capped_query && !writes && page_text) check_capped(out, engine);
  return 0;
}
