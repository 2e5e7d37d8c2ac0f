#include "sql_import/literal_insert.h"

#include <sqlite3.h>

#include "sql_import/dump_bytes.h"

namespace qb {
namespace {

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

class InsertReader {
 public:
  explicit InsertReader(std::string_view sql) : text_(sql) {}

  std::optional<LiteralInsert> read() {
    LiteralInsert insert;
    if (!read_head(insert)) return std::nullopt;
    skip_blank();
    if (!take('(')) return std::nullopt;
    do {
      skip_blank();
      LiteralValue value;
      if (!read_value(value)) return std::nullopt;
      insert.values.push_back(value);
      skip_blank();
    } while (take(','));
    if (!take(')')) return std::nullopt;
    // Only the delimiter and blanks may follow the row: a second row, ON
    // CONFLICT or RETURNING leave the statement to SQLite.
    while (pos_ < text_.size() && (text_[pos_] == ';' || is_blank_byte(text_[pos_]))) ++pos_;
    if (pos_ != text_.size()) return std::nullopt;
    return insert;
  }

 private:
  void skip_blank() {
    while (pos_ < text_.size() && is_blank_byte(text_[pos_])) ++pos_;
  }
  bool take(char byte) {
    if (pos_ < text_.size() && text_[pos_] == byte) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The word at the current place, in any ASCII case, and not the start of
  // a longer word.
  bool take_word(std::string_view word) {
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t idx = 0; idx < word.size(); ++idx) {
      char byte = text_[pos_ + idx];
      if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
      if (byte != word[idx]) return false;
    }
    if (pos_ + word.size() < text_.size() && is_word_byte(text_[pos_ + word.size()])) return false;
    pos_ += word.size();
    return true;
  }

  // INSERT INTO or REPLACE INTO, the table's name (with its schema's), its
  // column list and VALUES. Nothing else may stand there: a conflict
  // clause, an alias or a query leaves the statement to SQLite.
  bool read_head(LiteralInsert& insert) {
    skip_blank();
    const std::size_t start = pos_;
    if (!take_word("INSERT") && !take_word("REPLACE")) return false;
    skip_blank();
    if (!take_word("INTO")) return false;
    skip_blank();
    if (!read_name()) return false;
    if (take('.') && !read_name()) return false;
    skip_blank();
    if (take('(')) {
      do {
        skip_blank();
        if (!read_name()) return false;
        skip_blank();
      } while (take(','));
      if (!take(')')) return false;
      skip_blank();
    }
    if (!take_word("VALUES")) return false;
    insert.head = text_.substr(start, pos_ - start);
    return true;
  }

  // A name in double quotes, backticks or brackets, or a bare word.
  bool read_name() {
    if (pos_ >= text_.size()) return false;
    const char open = text_[pos_];
    if (open == '"' || open == '`' || open == '[') {
      const char close = open == '[' ? ']' : open;
      ++pos_;
      while (pos_ < text_.size()) {
        if (text_[pos_] != close) {
          ++pos_;
        } else if (close != ']' && pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
          pos_ += 2;
        } else {
          ++pos_;
          return true;
        }
      }
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_byte(text_[pos_])) ++pos_;
    return pos_ > start && !is_digit(text_[start]);
  }

  bool read_value(LiteralValue& value) {
    if (pos_ >= text_.size()) return false;
    const char byte = text_[pos_];
    if (byte == '\'') return read_text(value);
    if ((byte == 'X' || byte == 'x') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') return read_blob(value);
    if (take_word("NULL")) {
      value.kind = LiteralValue::Kind::Null;
      return true;
    }
    return read_number(value);
  }

  bool read_text(LiteralValue& value) {
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const char byte = text_[pos_];
      if (byte == '\'') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          value.encoded = true;
          pos_ += 2;
          continue;
        }
        value.kind = LiteralValue::Kind::Text;
        value.bytes = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      // SQLite's text ends at a NUL byte; such a literal is left to it.
      if (byte == '\0') return false;
      ++pos_;
    }
    return false;
  }

  bool read_blob(LiteralValue& value) {
    pos_ += 2;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '\'') {
      if (hex_value(text_[pos_]) < 0) return false;
      ++pos_;
    }
    if ((pos_ - start) % 2 != 0) return false;
    value.kind = LiteralValue::Kind::Blob;
    value.bytes = text_.substr(start, pos_ - start);
    value.encoded = true;
    return take('\'');
  }

  // A number as SQLite's tokenizer reads one: digits, a fraction, an
  // exponent, and no word byte after it. A sign before it is the unary
  // operator, which on a literal gives the value of the signed number.
  bool read_number(LiteralValue& value) {
    const bool negative = text_[pos_] == '-';
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    const std::size_t digits_start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    const std::size_t integer_digits = pos_ - digits_start;
    bool real = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      real = true;
      ++pos_;
      const std::size_t fraction_start = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      if (integer_digits == 0 && pos_ == fraction_start) return false;
    } else if (integer_digits == 0) {
      return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t exponent = pos_ + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      if (exponent >= text_.size() || !is_digit(text_[exponent])) return false;
      while (exponent < text_.size() && is_digit(text_[exponent])) ++exponent;
      pos_ = exponent;
      real = true;
    }
    // "1abc", "1.2.3" and "1$" are no numbers to SQLite either.
    if (pos_ < text_.size() && (is_word_byte(text_[pos_]) || text_[pos_] == '.' || text_[pos_] == '$')) return false;
    if (real) {
      value.kind = LiteralValue::Kind::Real;
      value.bytes = text_.substr(digits_start, pos_ - digits_start);
      value.negative = negative;
      // The statement's 0 - x keeps no sign of a zero, where the parser's
      // negated literal is -0.0.
      return !negative || value.bytes.find_first_not_of("0.") < value.bytes.find_first_of("eE");
    }
    // Up to 18 digits never overflow; longer integers are left to SQLite,
    // which reads some of them as real numbers.
    if (integer_digits > 18) return false;
    std::int64_t number = 0;
    for (std::size_t idx = digits_start; idx < pos_; ++idx) number = number * 10 + (text_[idx] - '0');
    value.kind = LiteralValue::Kind::Integer;
    value.integer = negative ? -number : number;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string LiteralInsert::bound_statement() const {
  std::string sql(head);
  sql.reserve(head.size() + values.size() * 8 + 4);
  sql += " (";
  for (std::size_t column = 0; column < values.size(); ++column) {
    if (column > 0) sql += ',';
    const bool real = values[column].kind == LiteralValue::Kind::Real;
    if (real) sql += values[column].negative ? "-CAST(" : "CAST(";
    sql += '?';
    sql += std::to_string(column + 1);
    if (real) sql += " AS REAL)";
  }
  sql += ')';
  return sql;
}

std::optional<LiteralInsert> read_literal_insert(std::string_view sql) { return InsertReader(sql).read(); }

void decode_literal_insert(LiteralInsert& insert, std::string& sql) {
  for (LiteralValue& value : insert.values) {
    if (!value.encoded) continue;
    const std::size_t start = static_cast<std::size_t>(value.bytes.data() - sql.data());
    const std::size_t end = start + value.bytes.size();
    std::size_t out = start;
    if (value.kind == LiteralValue::Kind::Blob) {
      for (std::size_t pos = start; pos < end; pos += 2) {
        sql[out++] = static_cast<char>(hex_value(sql[pos]) << 4 | hex_value(sql[pos + 1]));
      }
    } else {
      for (std::size_t pos = start; pos < end; ++pos) {
        sql[out++] = sql[pos];
        if (sql[pos] == '\'') ++pos;  // the second quote of a pair
      }
    }
    value.bytes = std::string_view(sql.data() + start, out - start);
    value.encoded = false;
  }
}

void bind_literal_insert(sqlite3_stmt* statement, const LiteralInsert& insert) {
  int index = 1;
  for (const LiteralValue& value : insert.values) {
    switch (value.kind) {
      case LiteralValue::Kind::Null: sqlite3_bind_null(statement, index); break;
      case LiteralValue::Kind::Integer: sqlite3_bind_int64(statement, index, value.integer); break;
      case LiteralValue::Kind::Real:
      case LiteralValue::Kind::Text:
        sqlite3_bind_text64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      case LiteralValue::Kind::Blob:
        // A blob of no bytes is X'' and not NULL, whatever its pointer.
        if (value.bytes.empty()) {
          sqlite3_bind_zeroblob(statement, index, 0);
        } else {
          sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
        }
        break;
    }
    ++index;
  }
}

}  // namespace qb
