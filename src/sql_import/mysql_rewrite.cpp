#include "sql_import/mysql_rewrite.h"

#include <glib.h>
#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sql_import/dump_bytes.h"

namespace qb {
namespace {

// The rules run over a skeleton of the statement in which every quoted
// literal and name is replaced by a marker: a kind byte, the token's number
// and the kind byte again. Nothing inside quotes can match a rule, and a rule
// that deletes an option deletes its literal with it.
constexpr char kLiteralMark = '\x01';
constexpr char kStringMark = '\x02';  // double-quoted text
constexpr char kNameMark = '\x03';

bool is_hex_digit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}
bool is_mark(char byte) { return byte == kLiteralMark || byte == kStringMark || byte == kNameMark; }
char ascii_upper(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

bool starts_with_upper(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t idx = 0; idx < word.size(); ++idx) {
    if (ascii_upper(text[pos + idx]) != word[idx]) return false;
  }
  return true;
}

std::size_t skip_blank(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank_byte(text[pos])) ++pos;
  return pos;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view statement) : in_(statement) {}

  void run() {
    skeleton_.reserve(in_.size() / 4 + 16);
    // A long literal then never grows its buffer by copying: the statement
    // and its tokens are held once each.
    tokens_text_.reserve(in_.size() + 16);
    std::size_t pos = 0;
    while (pos < in_.size()) {
      char byte = in_[pos];
      if (byte == '\'') {
        pos = read_single_quoted(pos + 1);
      } else if (byte == '"') {
        pos = read_double_quoted(pos);
      } else if (byte == '`') {
        pos = read_backtick_name(pos + 1);
      } else if (byte == '0' && pos + 2 < in_.size() && (in_[pos + 1] == 'x' || in_[pos + 1] == 'X') &&
                 is_hex_digit(in_[pos + 2]) && (pos == 0 || !is_word_byte(in_[pos - 1]))) {
        pos = read_hex_number(pos + 2);
      } else if (is_mark(byte)) {
        // A stray marker byte is not SQL; it must not pose as a token.
        skeleton_.push_back(' ');
        ++pos;
      } else {
        std::size_t start = pos;
        while (pos < in_.size() && !is_special(in_[pos])) ++pos;
        if (pos == start) ++pos;
        skeleton_.append(in_.substr(start, pos - start));
      }
    }
  }

  std::string& skeleton() { return skeleton_; }

  // The statement with every marker replaced by its token.
  std::string assemble(std::string_view skeleton) const {
    std::string out;
    out.reserve(skeleton.size() + tokens_text_.size());
    std::size_t pos = 0;
    while (pos < skeleton.size()) {
      std::size_t start = pos;
      while (pos < skeleton.size() && !is_mark(skeleton[pos])) ++pos;
      out.append(skeleton.substr(start, pos - start));
      if (pos == skeleton.size()) break;
      char mark = skeleton[pos];
      std::size_t end = pos + 1;
      std::uint64_t index = 0;
      while (end < skeleton.size() && skeleton[end] >= '0' && skeleton[end] <= '9' && index < tokens_.size()) {
        index = index * 10 + static_cast<std::uint64_t>(skeleton[end] - '0');
        ++end;
      }
      if (end < skeleton.size() && skeleton[end] == mark && end > pos + 1 && index < tokens_.size()) {
        const auto& [offset, length] = tokens_[index];
        out.append(tokens_text_, offset, length);
        pos = end + 1;
      } else {
        ++pos;
      }
    }
    return out;
  }

 private:
  static bool is_special(char byte) {
    return byte == '\'' || byte == '"' || byte == '`' || byte == '0' || is_mark(byte);
  }

  void add_mark(char mark, std::size_t token_start) {
    tokens_.emplace_back(token_start, tokens_text_.size() - token_start);
    skeleton_.push_back(mark);
    skeleton_.append(std::to_string(tokens_.size() - 1));
    skeleton_.push_back(mark);
  }

  // Decodes the escapes of a single-quoted literal into SQL's form, where the
  // only escape is a doubled quote.
  std::size_t read_single_quoted(std::size_t pos) {
    std::size_t token_start = tokens_text_.size();
    pos = read_quoted_body(pos, '\'');
    add_mark(kLiteralMark, token_start);
    return pos;
  }

  // MySQL reads double-quoted text as a string with the same escapes as a
  // single-quoted one. It stays double-quoted, so that a dump written with
  // ANSI quotes keeps its names, and only its escapes are decoded.
  std::size_t read_double_quoted(std::size_t pos) {
    std::size_t token_start = tokens_text_.size();
    pos = read_quoted_body(pos + 1, '"');
    add_mark(kStringMark, token_start);
    return pos;
  }

  // Appends the text that opens before `pos` with `quote`, its escapes
  // decoded and every quote of its value doubled, to the tokens: quoted as
  // it came when the value is UTF-8 text, else as a blob of its bytes, which
  // is how SQLite keeps a NUL or a byte that is not text. Answers the offset
  // past the closing quote.
  std::size_t read_quoted_body(std::size_t pos, char quote) {
    std::size_t token_start = tokens_text_.size();
    tokens_text_.push_back(quote);
    std::size_t body_start = tokens_text_.size();
    while (pos < in_.size()) {
      std::size_t run = pos;
      while (pos < in_.size() && in_[pos] != quote && in_[pos] != '\\') ++pos;
      tokens_text_.append(in_.substr(run, pos - run));
      if (pos == in_.size()) break;
      if (in_[pos] == quote) {
        if (pos + 1 < in_.size() && in_[pos + 1] == quote) {
          tokens_text_.push_back(quote);
          tokens_text_.push_back(quote);
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      if (pos + 1 == in_.size()) {
        tokens_text_.push_back('\\');
        ++pos;
        break;
      }
      append_escape(in_[pos + 1], quote);
      pos += 2;
    }
    std::string_view body(tokens_text_.data() + body_start, tokens_text_.size() - body_start);
    if (!g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) {
      std::string blob = hex_blob_from_sql_body(body, quote);
      tokens_text_.resize(token_start);
      tokens_text_.append(blob);
    } else {
      tokens_text_.push_back(quote);
    }
    return pos;
  }

  // The bytes MySQL stores for a backslash and the byte after it. \% and \_
  // keep their backslash (they are meant for LIKE patterns, and outside one
  // the server keeps both characters); any other byte stands for itself.
  void append_escape(char escaped, char quote) {
    switch (escaped) {
      case '0': tokens_text_.push_back('\0'); break;
      case 'b': tokens_text_.push_back('\b'); break;
      case 'n': tokens_text_.push_back('\n'); break;
      case 'r': tokens_text_.push_back('\r'); break;
      case 't': tokens_text_.push_back('\t'); break;
      case 'Z': tokens_text_.push_back('\x1A'); break;
      case '%':
      case '_':
        tokens_text_.push_back('\\');
        tokens_text_.push_back(escaped);
        break;
      default:
        // The value's own quote is doubled, as inside every quoted token.
        if (escaped == quote) tokens_text_.push_back(quote);
        tokens_text_.push_back(escaped);
        break;
    }
  }

  // The body holds doubled quotes; the blob holds each quote once.
  static std::string hex_blob_from_sql_body(std::string_view body, char quote) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string blob = "X'";
    blob.reserve(body.size() * 2 + 3);
    for (std::size_t idx = 0; idx < body.size(); ++idx) {
      unsigned char byte = static_cast<unsigned char>(body[idx]);
      if (byte == static_cast<unsigned char>(quote)) ++idx;
      blob.push_back(kHex[byte >> 4]);
      blob.push_back(kHex[byte & 0x0F]);
    }
    blob.push_back('\'');
    return blob;
  }

  // A backtick name becomes a double-quoted name: a doubled backtick is one
  // backtick of the name, and a double quote in it is doubled.
  std::size_t read_backtick_name(std::size_t pos) {
    std::size_t token_start = tokens_text_.size();
    tokens_text_.push_back('"');
    while (pos < in_.size()) {
      char byte = in_[pos];
      if (byte == '`') {
        if (pos + 1 < in_.size() && in_[pos + 1] == '`') {
          tokens_text_.push_back('`');
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      if (byte == '"') tokens_text_.push_back('"');
      tokens_text_.push_back(byte);
      ++pos;
    }
    tokens_text_.push_back('"');
    add_mark(kNameMark, token_start);
    return pos;
  }

  // MySQL's 0x... is a byte string of any length (mariadb-dump --hex-blob
  // writes blobs so); SQLite reads it as a 64-bit number, so it becomes X'...'.
  std::size_t read_hex_number(std::size_t pos) {
    std::size_t start = pos;
    while (pos < in_.size() && is_hex_digit(in_[pos])) ++pos;
    if (pos < in_.size() && is_word_byte(in_[pos])) {
      skeleton_.append(in_.substr(start - 2, pos - start + 2));
      return pos;
    }
    std::size_t token_start = tokens_text_.size();
    tokens_text_.append("X'");
    if ((pos - start) % 2 == 1) tokens_text_.push_back('0');
    tokens_text_.append(in_.substr(start, pos - start));
    tokens_text_.push_back('\'');
    add_mark(kLiteralMark, token_start);
    return pos;
  }

  std::string_view in_;
  std::string skeleton_;
  std::string tokens_text_;
  std::vector<std::pair<std::size_t, std::size_t>> tokens_;
};

struct Rule {
  std::unique_ptr<RE2> pattern;
  std::string replacement;
};

RE2::Options byte_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

Rule make_rule(const char* pattern, const char* replacement = "") {
  return Rule{std::make_unique<RE2>(pattern, byte_options()), replacement};
}

#define QB_LIT "\\x01\\d+\\x01"
#define QB_NAME "\\x03\\d+\\x03"

// Rules for every statement, in order. The first group deletes MySQL column
// and table options; DEFAULT CHARACTER SET goes whole before CHARACTER SET
// alone could leave a lone DEFAULT behind, and COMMENT goes with its literal.
const std::vector<Rule>& statement_rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> list;
    list.push_back(make_rule("(?i)\\s+UNSIGNED\\b"));
    list.push_back(make_rule("(?i)\\s+ZEROFILL\\b"));
    list.push_back(make_rule("(?i)\\s+DEFAULT\\s+(?:CHARACTER\\s+SET|CHARSET)\\s*=?\\s*\\w+"));
    list.push_back(make_rule("(?i)\\s+CHARACTER\\s+SET\\s+\\w+"));
    list.push_back(make_rule("(?i)\\s+COLLATE\\s*=\\s*\\w+"));
    list.push_back(make_rule("(?i)\\s+COLLATE\\s+\\w+"));
    list.push_back(make_rule("(?i)\\s+ENGINE\\s*=\\s*\\w+"));
    list.push_back(make_rule("(?i)\\s+AUTO_INCREMENT\\s*=\\s*\\d+"));
    list.push_back(make_rule("(?i)\\s+ROW_FORMAT\\s*=\\s*\\w+"));
    list.push_back(make_rule("(?i)\\s+STATS_PERSISTENT\\s*=\\s*\\d+"));
    list.push_back(make_rule("(?i)\\s+COMPRESSION\\s*=\\s*" QB_LIT));
    list.push_back(make_rule("(?i)\\s+AUTO_INCREMENT\\b"));
    list.push_back(make_rule("(?i)\\s+COMMENT\\s*=?\\s*" QB_LIT));
    // Character-set introducers before a literal: _binary '...'.
    list.push_back(make_rule("(?i)(^|[^\\w])_(?:binary|utf8mb4|utf8mb3|utf8|latin1|ascii)\\s*(" QB_LIT ")", "\\1\\2"));
    list.push_back(make_rule("(?i)\\bcurrent_timestamp\\s*\\(\\s*\\d*\\s*\\)", "CURRENT_TIMESTAMP"));
    return list;
  }();
  return rules;
}

// One pattern that matches wherever any statement rule could: most
// statements (the data) need none, and one scan tells.
const RE2& any_statement_rule() {
  static const RE2 pattern(
      "(?i)\\s(?:UNSIGNED|ZEROFILL|DEFAULT|CHARACTER|COLLATE|ENGINE|AUTO_INCREMENT|ROW_FORMAT|STATS_PERSISTENT|"
      "COMPRESSION|COMMENT)|_(?:binary|utf8|latin1|ascii)|current_timestamp",
      byte_options());
  return pattern;
}

// Rules for CREATE TABLE and ALTER TABLE.
const std::vector<Rule>& table_rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> list;
    list.push_back(make_rule("(?i)\\s+ON\\s+UPDATE\\s+(?:CURRENT_TIMESTAMP|now\\s*\\(\\s*\\d*\\s*\\)|localtimestamp|localtime)"));
    list.push_back(make_rule("(?i)\\b(?:enum|set)\\s*\\(\\s*" QB_LIT "(?:\\s*,\\s*" QB_LIT ")*\\s*\\)", "TEXT"));
    // SQLite's json_valid(NULL) is 0, where MySQL's NULL passes the check.
    list.push_back(make_rule("(?i)CHECK\\s*\\(\\s*json_valid\\s*\\(\\s*(" QB_NAME "|\\w+)\\s*\\)\\s*\\)",
                             "CHECK (\\1 IS NULL OR json_valid(\\1))"));
    list.push_back(make_rule("(?i)\\s+USING\\s+(?:BTREE|HASH)\\b"));
    return list;
  }();
  return rules;
}

// Rules for CREATE VIEW and CREATE TRIGGER headers.
const std::vector<Rule>& routine_rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> list;
    list.push_back(make_rule(
        "(?i)^CREATE\\s+(?:OR\\s+REPLACE\\s+)?(?:ALGORITHM\\s*=\\s*\\w+\\s+)?(?:DEFINER\\s*=\\s*\\S+\\s+)?"
        "(?:SQL\\s+SECURITY\\s+\\w+\\s+)?(VIEW|TRIGGER)\\b",
        "CREATE \\1"));
    list.push_back(make_rule("(?i)\\s+WITH\\s+(?:CASCADED\\s+|LOCAL\\s+)?CHECK\\s+OPTION\\s*$"));
    return list;
  }();
  return rules;
}

void apply(const std::vector<Rule>& rules, std::string& skeleton) {
  for (const Rule& rule : rules) {
    if (rule.pattern->ok()) RE2::GlobalReplace(&skeleton, *rule.pattern, rule.replacement);
  }
}

// Like skip_leading_identifier, for a skeleton whose quoted names are markers.
std::size_t skip_identifier_at(std::string_view text, std::size_t pos) {
  pos = skip_blank(text, pos);
  if (pos >= text.size()) return pos;
  char first = text[pos];
  if (is_mark(first) || first == '"' || first == '`') {
    std::size_t close = text.find(first, pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  std::size_t end = pos;
  while (end < text.size() && is_word_byte(text[end])) ++end;
  return end;
}

enum class ItemKind { Keep, UniqueKey, DropIndex };

// Classifies the item that starts at s (after a comma); k is where its
// keyword starts.
ItemKind classify_item(std::string_view text, std::size_t s, std::size_t& k) {
  k = s;
  if (starts_with_upper(text, s, "CONSTRAINT ")) {
    k = skip_blank(text, skip_identifier_at(text, s + 11));
    if (starts_with_upper(text, k, "UNIQUE KEY") || starts_with_upper(text, k, "UNIQUE INDEX")) {
      return ItemKind::UniqueKey;
    }
    for (std::string_view word : {"KEY", "INDEX", "FULLTEXT", "SPATIAL"}) {
      if (starts_with_upper(text, k, word)) return ItemKind::DropIndex;
    }
    return ItemKind::Keep;
  }
  if (starts_with_upper(text, s, "UNIQUE KEY") || starts_with_upper(text, s, "UNIQUE INDEX")) {
    return ItemKind::UniqueKey;
  }
  if (starts_with_upper(text, s, "FULLTEXT") || starts_with_upper(text, s, "SPATIAL")) return ItemKind::DropIndex;
  for (std::string_view word : {"KEY", "INDEX"}) {
    if (starts_with_upper(text, s, word) && s + word.size() < text.size()) {
      char after = text[s + word.size()];
      if (after == ' ' || after == '\n' || after == '\t') return ItemKind::DropIndex;
    }
  }
  return ItemKind::Keep;
}

std::size_t keyword_length_at(std::string_view text, std::size_t k) {
  for (std::string_view word : {"UNIQUE KEY", "UNIQUE INDEX", "FULLTEXT KEY", "FULLTEXT INDEX", "FULLTEXT",
                                "SPATIAL KEY", "SPATIAL INDEX", "SPATIAL", "KEY", "INDEX"}) {
    if (starts_with_upper(text, k, word)) return word.size();
  }
  return 0;
}

// The end of the parenthesised group that opens at pos.
std::size_t group_end(std::string_view text, std::size_t pos) {
  int depth = 0;
  for (std::size_t idx = pos; idx < text.size(); ++idx) {
    if (text[idx] == '(') ++depth;
    if (text[idx] == ')' && --depth == 0) return idx + 1;
  }
  return text.size();
}

std::string unique_group(std::string_view group) {
  static const RE2 prefix_length("(" QB_NAME "|\\x02\\d+\\x02|\\w+)\\(\\d+\\)", byte_options());
  std::string text(group);
  RE2::GlobalReplace(&text, prefix_length, "\\1");
  return text;
}

// Drops index items and turns unique keys into table constraints.
std::string rewrite_index_items(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, comma - pos));
    std::size_t s = skip_blank(text, comma + 1);
    std::size_t k = s;
    ItemKind kind = classify_item(text, s, k);
    std::size_t p = kind == ItemKind::Keep ? 0 : skip_blank(text, k + keyword_length_at(text, k));
    if (kind != ItemKind::Keep && p < text.size() && text[p] != '(') p = skip_blank(text, skip_identifier_at(text, p));
    if (kind == ItemKind::Keep || p >= text.size() || text[p] != '(') {
      out.push_back(',');
      pos = comma + 1;
      continue;
    }
    std::size_t end = group_end(text, p);
    if (kind == ItemKind::UniqueKey) {
      out.append(", UNIQUE ");
      out.append(unique_group(text.substr(p, end - p)));
    }
    pos = end;
  }
  static const RE2 doubled_comma(",\\s*,+", byte_options());
  static const RE2 comma_before_close(",\\s*\\)", byte_options());
  RE2::GlobalReplace(&out, doubled_comma, ",");
  RE2::GlobalReplace(&out, comma_before_close, ")");
  return out;
}

// CREATE [UNIQUE] INDEX: MySQL's prefix lengths in the column list, as in
// ("key_"(764)), which SQLite would read as a call of a function named after
// the column, go as they go in a table's keys. The column list is the
// first parenthesised group: before it stand only names and keywords.
void drop_index_prefix_lengths(std::string& text) {
  std::size_t open = text.find('(');
  if (open == std::string::npos) return;
  std::size_t close = group_end(text, open);
  text = text.substr(0, open) + unique_group(std::string_view(text).substr(open, close - open)) + text.substr(close);
}

// Table options after the column list that the rules above did not know
// (PACK_KEYS=1, CHECKSUM=1, ...): SQLite accepts none of them.
void drop_table_options(std::string& text) {
  std::size_t open = text.find('(');
  if (open == std::string::npos) return;
  std::size_t close = group_end(text, open);
  if (close >= text.size()) return;
  static const RE2 keep_tail("(?i)^(?:\\s*,?\\s*(?:WITHOUT\\s+ROWID|STRICT))*\\s*$", byte_options());
  static const RE2 query_tail("(?i)\\b(?:AS|SELECT|LIKE)\\b", byte_options());
  std::string_view tail(text.data() + close, text.size() - close);
  if (RE2::FullMatch(tail, keep_tail) || RE2::PartialMatch(tail, query_tail)) return;
  text.resize(close);
}

}  // namespace

std::string_view skip_leading_identifier(std::string_view text) {
  std::size_t pos = skip_blank(text, 0);
  if (pos >= text.size()) return {};
  char first = text[pos];
  if (first == '"' || first == '`') {
    std::size_t close = text.find(first, pos + 1);
    return close == std::string_view::npos ? std::string_view() : text.substr(close + 1);
  }
  std::size_t end = pos;
  while (end < text.size() && is_word_byte(text[end])) ++end;
  if (end == pos) return text.substr(pos);
  return text.substr(end);
}

namespace {

std::string rewrite_tokens(Tokenizer& tokens) {
  std::string& skeleton = tokens.skeleton();
  std::string_view head = trim_blank(skeleton);
  std::size_t start = static_cast<std::size_t>(head.data() - skeleton.data());
  const bool create_table = starts_with_upper(skeleton, start, "CREATE TABLE");
  const bool alter_table = starts_with_upper(skeleton, start, "ALTER TABLE");
  const bool create = starts_with_upper(skeleton, start, "CREATE");
  const bool create_index =
      starts_with_upper(skeleton, start, "CREATE INDEX") || starts_with_upper(skeleton, start, "CREATE UNIQUE INDEX");

  if (RE2::PartialMatch(skeleton, any_statement_rule())) apply(statement_rules(), skeleton);
  if (create_table || alter_table) apply(table_rules(), skeleton);
  if (create && !create_table) apply(routine_rules(), skeleton);
  if (create_index) drop_index_prefix_lengths(skeleton);
  if (create_table) {
    skeleton = rewrite_index_items(skeleton);
    drop_table_options(skeleton);
  }
  return tokens.assemble(skeleton);
}

}  // namespace

std::string rewrite_mysql_statement(std::string_view statement) {
  Tokenizer tokens(statement);
  tokens.run();
  return rewrite_tokens(tokens);
}

std::string rewrite_mysql_statement(std::string&& statement) {
  Tokenizer tokens(statement);
  tokens.run();
  // The tokens hold everything the rewrite needs from here on.
  release_text(statement);
  return rewrite_tokens(tokens);
}

}  // namespace qb
