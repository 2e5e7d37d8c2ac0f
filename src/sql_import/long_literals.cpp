#include "sql_import/long_literals.h"

#include "sql_import/dump_bytes.h"

namespace qb {
namespace {

bool starts_with_word_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t idx = 0; idx < word.size(); ++idx) {
    char byte = text[idx];
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    if (byte != word[idx]) return false;
  }
  return text.size() == word.size() || !is_word_byte(text[word.size()]);
}

// The offset just past the quoted text that opens at `open`, whose quote
// character is doubled inside it; the end of the text when it never closes.
std::size_t quoted_end(std::string_view sql, std::size_t open) {
  const char quote = sql[open];
  std::size_t pos = open + 1;
  while (pos < sql.size()) {
    if (sql[pos] != quote) {
      ++pos;
    } else if (pos + 1 < sql.size() && sql[pos + 1] == quote) {
      pos += 2;
    } else {
      return pos + 1;
    }
  }
  return sql.size();
}

// A parameter of the statement's own: "?", or ":", "@" or "$" before a name.
bool opens_parameter(std::string_view sql, std::size_t pos) {
  char byte = sql[pos];
  if (byte == '?') return true;
  if (byte != ':' && byte != '@' && byte != '$') return false;
  return pos + 1 < sql.size() && is_word_byte(sql[pos + 1]);
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The bytes of a blob literal's quoted hex digits; nothing when they are not
// an even number of hex digits, which SQLite itself is left to refuse.
std::optional<std::string> blob_bytes(std::string_view literal) {
  std::string_view digits = literal.substr(1, literal.size() - 2);
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t pos = 0; pos < digits.size(); pos += 2) {
    int high = hex_value(digits[pos]);
    int low = hex_value(digits[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

std::string unquoted(std::string_view literal) {
  std::string value;
  value.reserve(literal.size());
  for (std::size_t pos = 1; pos + 1 < literal.size(); ++pos) {
    value.push_back(literal[pos]);
    if (literal[pos] == '\'') ++pos;  // the second quote of a pair
  }
  return value;
}

}  // namespace

std::optional<BoundStatement> bind_long_literals(std::string_view sql, std::size_t min_bytes) {
  std::string_view head = trim_blank(sql);
  if (!starts_with_word_ignoring_case(head, "INSERT") && !starts_with_word_ignoring_case(head, "REPLACE")) {
    return std::nullopt;
  }
  BoundStatement bound;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < sql.size()) {
    char byte = sql[pos];
    if (byte == '"') {
      pos = quoted_end(sql, pos);
      continue;
    }
    if (opens_parameter(sql, pos)) return std::nullopt;
    if (byte != '\'') {
      ++pos;
      continue;
    }
    std::size_t end = quoted_end(sql, pos);
    bool blob = pos > 0 && (sql[pos - 1] == 'X' || sql[pos - 1] == 'x') && (pos < 2 || !is_word_byte(sql[pos - 2]));
    bool closed = end - pos >= 2 && sql[end - 1] == '\'';
    if (closed && end - pos >= min_bytes) {
      std::string_view literal = sql.substr(pos, end - pos);
      std::optional<std::string> bytes = blob ? blob_bytes(literal) : std::optional<std::string>(unquoted(literal));
      if (bytes) {
        // A blob literal's X goes with it.
        std::size_t start = blob ? pos - 1 : pos;
        bound.sql.append(sql.substr(copied, start - copied));
        bound.values.push_back(BoundValue{std::move(*bytes), blob});
        bound.sql += "?" + std::to_string(bound.values.size());
        copied = end;
      }
    }
    pos = end;
  }
  if (bound.values.empty()) return std::nullopt;
  bound.sql.append(sql.substr(copied));
  return bound;
}

}  // namespace qb
