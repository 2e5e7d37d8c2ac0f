#include "dialects/mysql_hidden_calls.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "common/text.h"
#include "sql/lexer.h"
#include "sql/validate.h"

namespace qb {
namespace {

bool is_name_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// A quoted name without its quotes, doubled quote characters made single.
std::string unquoted_name(std::string_view quoted) {
  std::string name;
  char quote = quoted.front();
  for (std::size_t pos = 1; pos + 1 < quoted.size(); ++pos) {
    name += quoted[pos];
    if (quoted[pos] == quote && quoted[pos + 1] == quote) ++pos;
  }
  return name;
}

void add_words(std::string_view code, std::vector<std::string>& names) {
  for (std::size_t pos = 0; pos < code.size();) {
    if (!is_name_byte(code[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    bool digits_only = true;
    while (end < code.size() && is_name_byte(code[end])) {
      if (code[end] < '0' || code[end] > '9') digits_only = false;
      ++end;
    }
    if (!digits_only) names.push_back(ascii_lower(code.substr(pos, end - pos)));
    pos = end;
  }
}

// The names without the empty one, each once, in the order first met.
std::vector<std::string> each_once(std::vector<std::string> found) {
  std::set<std::string> seen;
  std::vector<std::string> names;
  for (std::string& name : found) {
    if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// Each way a session or a routine's own sql_mode may read backslashes: the
// default, ANSI_QUOTES and NO_BACKSLASH_ESCAPES.
constexpr MysqlBackslashes kEveryBackslashReading[] = {{true, true}, {true, false}, {false, false}};

// The names a text uses (plain words, backtick-quoted names and, since
// ANSI_QUOTES makes them names, double-quoted pieces, outside string
// literals and comments), lower-cased, each once. A routine's body is read
// in the sql_mode it was made in, so the names are taken from every reading
// of the backslashes in it.
std::vector<std::string> names_used(const std::string& text) {
  std::vector<std::string> found;
  for (MysqlBackslashes reading : kEveryBackslashReading) {
    for (const SqlPiece& piece : split_mysql_sql(text, reading)) {
      if (piece.kind == SqlPieceKind::Code) add_words(piece.text, found);
      if (piece.kind == SqlPieceKind::Quoted && (piece.text.starts_with('`') || piece.text.starts_with('"'))) {
        found.push_back(ascii_lower(unquoted_name(piece.text)));
      }
    }
  }
  return each_once(std::move(found));
}

// Whether the text opens with the word SELECT, in any letter case.
bool opens_with_select(std::string_view code) {
  std::size_t start = code.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return false;
  std::size_t end = start;
  while (end < code.size() && is_name_byte(code[end])) ++end;
  return ascii_lower(code.substr(start, end - start)) == "select";
}

// --- Tokens ------------------------------------------------------------------

// A word (letters, digits, _ and $, any byte past ASCII), a quoted name, a
// string literal or one byte of punctuation; words and names lower-cased.
enum class TokenKind { Word, Name, String, Punct };

struct Token {
  TokenKind kind;
  std::string text;
  std::size_t begin;  // where it stands in the text read
  std::size_t end;
};

struct Reading {
  MysqlBackslashes backslashes;
  bool ansi_quotes = false;
};

// Whether the comma-separated sql_mode holds the flag, in any letter case.
bool mode_holds(const std::string& sql_mode, std::string_view flag) {
  std::size_t start = 0;
  while (start <= sql_mode.size()) {
    std::size_t comma = sql_mode.find(',', start);
    std::size_t end = comma == std::string::npos ? sql_mode.size() : comma;
    if (ascii_lower(trim(std::string_view(sql_mode).substr(start, end - start))) == flag) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// How the server reads a text made in the sql_mode.
Reading reading_of(const std::string& sql_mode) {
  bool escapes = !mode_holds(sql_mode, "no_backslash_escapes");
  bool ansi = mode_holds(sql_mode, "ansi_quotes");
  return {{escapes, escapes && !ansi}, ansi};
}

// The readings a text may have been made in, for texts whose sql_mode is
// not known (the query itself was held to the default one already).
constexpr Reading kEveryReading[] = {{{true, true}, false}, {{true, false}, true}, {{false, false}, false},
                                     {{false, false}, true}};

bool is_executable_comment(std::string_view comment) {
  return comment.starts_with("/*!") || comment.starts_with("/*M!") || comment.starts_with("/*m!");
}

// The tokens of the text as the reading splits it; `executable_comment` is
// set when a comment whose text the server would run is met.
std::vector<Token> tokens_of(std::string_view text, Reading reading, bool* executable_comment = nullptr) {
  std::vector<Token> tokens;
  for (const SqlPiece& piece : split_mysql_sql(text, reading.backslashes)) {
    std::size_t offset = static_cast<std::size_t>(piece.text.data() - text.data());
    if (piece.kind == SqlPieceKind::Comment) {
      if (executable_comment && is_executable_comment(piece.text)) *executable_comment = true;
      continue;
    }
    if (piece.kind == SqlPieceKind::Quoted) {
      bool name = piece.text.starts_with('`') || (piece.text.starts_with('"') && reading.ansi_quotes);
      tokens.push_back({name ? TokenKind::Name : TokenKind::String,
                        name ? ascii_lower(unquoted_name(piece.text)) : std::string(), offset,
                        offset + piece.text.size()});
      continue;
    }
    std::string_view code = piece.text;
    for (std::size_t pos = 0; pos < code.size();) {
      unsigned char c = static_cast<unsigned char>(code[pos]);
      if (c <= ' ') {
        ++pos;
        continue;
      }
      std::size_t end = pos + 1;
      if (is_name_byte(code[pos])) {
        while (end < code.size() && is_name_byte(code[end])) ++end;
        tokens.push_back({TokenKind::Word, ascii_lower(code.substr(pos, end - pos)), offset + pos, offset + end});
      } else {
        tokens.push_back({TokenKind::Punct, std::string(1, code[pos]), offset + pos, offset + end});
      }
      pos = end;
    }
  }
  return tokens;
}

bool is_name_token(const Token& token) { return token.kind == TokenKind::Word || token.kind == TokenKind::Name; }

bool is_punct(const Token& token, char c) { return token.kind == TokenKind::Punct && token.text[0] == c; }

// A name the text uses, with the database before it, and whether an
// opening parenthesis follows (a call).
struct Reference {
  QualifiedName name;
  bool call = false;
};

std::vector<Reference> references_in(const std::vector<Token>& tokens) {
  std::vector<Reference> found;
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    if (!is_name_token(tokens[index])) continue;
    Reference reference;
    reference.name.name = tokens[index].text;
    if (index >= 2 && is_punct(tokens[index - 1], '.') && is_name_token(tokens[index - 2])) {
      reference.name.schema = tokens[index - 2].text;
    }
    // A procedure's parentheses after CALL make no function call.
    std::size_t before = reference.name.schema ? index - 2 : index;
    bool after_call = before >= 1 && tokens[before - 1].kind == TokenKind::Word && tokens[before - 1].text == "call";
    reference.call = !after_call && index + 1 < tokens.size() && is_punct(tokens[index + 1], '(');
    found.push_back(std::move(reference));
  }
  return found;
}

// --- Reading a routine's body -------------------------------------------

// The words after SET that set something other than a local variable.
constexpr std::string_view kSetOtherThanLocal[] = {
    "global",  "session", "local", "persist", "persist_only", "password", "role",      "names",
    "character", "charset", "transaction", "statement", "default", "autocommit", "sql_log_bin"};

// The verbs after which a WITH clause's query stands.
constexpr std::string_view kMainVerbs[] = {"select", "insert", "update", "delete", "replace", "values", "table"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  for (std::string_view each : list) {
    if (each == word) return true;
  }
  return false;
}

class BodyReader {
 public:
  BodyReader(std::string_view body, std::vector<Token> tokens, const std::vector<std::string>& parameters)
      : body_(body), tokens_(std::move(tokens)) {
    scopes_.emplace_back();
    for (const std::string& parameter : parameters) scopes_.back().insert(ascii_lower(parameter));
  }

  BodyReading read() {
    for (std::size_t index = 0; index < tokens_.size(); ++index) {
      // A file export is no read wherever it stands; the statement that
      // holds it begins after the last semicolon before it.
      if (word_at(index, "outfile") || word_at(index, "dumpfile")) {
        std::size_t start = index;
        while (start > 0 && !punct_at(start - 1, ';')) --start;
        refuse_from(start);
        return std::move(reading_);
      }
    }
    statements({}, 0);
    return std::move(reading_);
  }

 private:
  bool at_end() const { return pos_ >= tokens_.size(); }
  bool word_at(std::size_t at, std::string_view word) const {
    return at < tokens_.size() && tokens_[at].kind == TokenKind::Word && tokens_[at].text == word;
  }
  bool word_is(std::string_view word) const { return word_at(pos_, word); }
  bool punct_at(std::size_t at, char c) const { return at < tokens_.size() && is_punct(tokens_[at], c); }
  bool name_at(std::size_t at) const { return at < tokens_.size() && is_name_token(tokens_[at]); }

  bool is_local(const std::string& name) const {
    for (const auto& scope : scopes_) {
      if (scope.contains(name)) return true;
    }
    return false;
  }

  // The end of the simple statement that starts here: its ";" outside
  // parentheses, or the end of the body.
  std::size_t statement_end(std::size_t from) const {
    int depth = 0;
    for (std::size_t at = from; at < tokens_.size(); ++at) {
      if (punct_at(at, '(')) ++depth;
      if (punct_at(at, ')')) --depth;
      if (depth <= 0 && punct_at(at, ';')) return at;
    }
    return tokens_.size();
  }

  // Records the statement that starts at `start` as the one that is no
  // read: its text up to its end, white space collapsed, at most 80 bytes.
  bool refuse_from(std::size_t start) {
    if (reading_.not_a_read) return false;
    std::size_t first = start < tokens_.size() ? tokens_[start].begin : body_.size();
    std::size_t last_token = statement_end(start);
    std::size_t last = last_token > start && last_token - 1 < tokens_.size() ? tokens_[last_token - 1].end
                                                                               : body_.size();
    std::string excerpt;
    for (char c : body_.substr(first, last > first ? last - first : 0)) {
      bool blank = static_cast<unsigned char>(c) <= ' ';
      if (blank && (excerpt.empty() || excerpt.back() == ' ')) continue;
      excerpt += blank ? ' ' : c;
    }
    while (!excerpt.empty() && excerpt.back() == ' ') excerpt.pop_back();
    if (excerpt.size() > 80) excerpt = truncate_bytes(excerpt, 80) + "\u2026";
    reading_.not_a_read = excerpt.empty() ? std::string("END") : excerpt;
    return false;
  }

  // Statements until a word of `stops` opens one, or the end of the body
  // when there are no stops. `opened` is where the enclosing statement began.
  bool statements(std::initializer_list<std::string_view> stops, std::size_t opened) {
    while (true) {
      while (punct_at(pos_, ';')) ++pos_;
      if (at_end()) return stops.size() == 0 || refuse_from(opened);
      for (std::string_view stop : stops) {
        if (word_is(stop)) return true;
      }
      std::size_t start = pos_;
      if (!statement()) return false;
      if (!at_end() && !punct_at(pos_, ';')) {
        bool stopped = false;
        for (std::string_view stop : stops) stopped = stopped || word_is(stop);
        if (!stopped) return refuse_from(start);
      }
    }
  }

  bool expect(std::string_view word, std::size_t start) {
    if (!word_is(word)) return refuse_from(start);
    ++pos_;
    return true;
  }

  void skip_label() {
    if (name_at(pos_) && !punct_at(pos_ + 1, ':')) ++pos_;
  }

  // Skips an expression up to a word of `stops` outside parentheses and
  // CASE ... END, which stays unread.
  bool expression_until(std::initializer_list<std::string_view> stops, std::size_t start) {
    int depth = 0;
    int cases = 0;
    for (; !at_end(); ++pos_) {
      const Token& token = tokens_[pos_];
      if (is_punct(token, '(')) ++depth;
      if (is_punct(token, ')')) --depth;
      if (is_punct(token, ';') && depth <= 0) break;
      if (token.kind != TokenKind::Word || depth > 0) continue;
      if (cases == 0) {
        for (std::string_view stop : stops) {
          if (token.text == stop) return true;
        }
      }
      if (token.text == "case") ++cases;
      if (token.text == "end" && cases > 0) --cases;
    }
    return refuse_from(start);
  }

  // The targets after INTO (SELECT, FETCH) from `at` on: local variables
  // or parameters only, never a user variable or a file.
  bool into_targets(std::size_t at, std::size_t start) {
    while (true) {
      if (!name_at(at) || (tokens_[at].kind == TokenKind::Word &&
                               (tokens_[at].text == "outfile" || tokens_[at].text == "dumpfile"))) {
        return refuse_from(start);
      }
      if (!is_local(tokens_[at].text)) return refuse_from(start);
      if (!punct_at(at + 1, ',')) return true;
      at += 2;
    }
  }

  bool intos_are_local(std::size_t from, std::size_t end, std::size_t start) {
    for (std::size_t at = from; at < end; ++at) {
      if (word_at(at, "into") && !into_targets(at + 1, start)) return false;
    }
    return true;
  }

  // Each assignment of a comma-separated list from here to the statement's
  // end must set a local variable or parameter (a field of one included).
  bool local_assignments(std::size_t start) {
    std::size_t end = statement_end(pos_);
    int depth = 0;
    bool part_begins = true;
    for (; pos_ < end; ++pos_) {
      const Token& token = tokens_[pos_];
      if (part_begins) {
        part_begins = false;
        if (!is_name_token(token)) return refuse_from(start);
        if (token.kind == TokenKind::Word && listed(kSetOtherThanLocal, token.text)) return refuse_from(start);
        if (!is_local(token.text)) return refuse_from(start);
      }
      if (is_punct(token, '(')) ++depth;
      if (is_punct(token, ')')) --depth;
      if (is_punct(token, ',') && depth == 0) part_begins = true;
    }
    return !part_begins || refuse_from(start);
  }

  bool select_statement(std::size_t start) {
    std::size_t end = statement_end(pos_);
    std::size_t first = pos_;
    int opening = 0;
    while (punct_at(first, '(')) ++first, ++opening;
    if (word_at(first, "with")) {
      int depth = opening;
      for (std::size_t at = first + 1; at < end; ++at) {
        if (punct_at(at, '(')) ++depth;
        if (punct_at(at, ')')) --depth;
        if (depth != opening || tokens_[at].kind != TokenKind::Word || !listed(kMainVerbs, tokens_[at].text)) {
          continue;
        }
        if (tokens_[at].text != "select") return refuse_from(start);
        break;
      }
    } else if (!word_at(first, "select")) {
      return refuse_from(start);
    }
    if (!intos_are_local(pos_, end, start)) return false;
    pos_ = end;
    return true;
  }

  bool declare(std::size_t start) {
    ++pos_;
    if ((word_is("continue") || word_is("exit") || word_is("undo")) && word_at(pos_ + 1, "handler")) {
      pos_ += 2;
      if (!expect("for", start)) return false;
      // The condition values, then the handler's own statement.
      while (true) {
        if (word_is("sqlstate")) {
          ++pos_;
          if (word_is("value")) ++pos_;
        } else if (word_is("not")) {
          ++pos_;
        }
        ++pos_;
        if (!punct_at(pos_, ',')) break;
        ++pos_;
      }
      if (at_end()) return refuse_from(start);
      return statement();
    }
    std::vector<std::string> names;
    while (name_at(pos_)) {
      names.push_back(tokens_[pos_++].text);
      if (!punct_at(pos_, ',')) break;
      ++pos_;
    }
    if (names.empty()) return refuse_from(start);
    if (word_is("condition")) {
      pos_ = statement_end(pos_);
      return true;
    }
    if (word_is("cursor")) {
      ++pos_;
      if (punct_at(pos_, '(')) {
        int depth = 0;
        do {
          if (punct_at(pos_, '(')) ++depth;
          if (punct_at(pos_, ')')) --depth;
          ++pos_;
        } while (!at_end() && depth > 0);
      }
      if (!expect("for", start)) return false;
      return select_statement(start);
    }
    for (std::string& name : names) scopes_.back().insert(std::move(name));
    pos_ = statement_end(pos_);
    return true;
  }

  bool block(std::size_t start) {
    ++pos_;
    if (word_is("not") && word_at(pos_ + 1, "atomic")) pos_ += 2;
    scopes_.emplace_back();
    if (!statements({"end"}, start)) return false;
    ++pos_;
    scopes_.pop_back();
    skip_label();
    return true;
  }

  bool if_statement(std::size_t start) {
    ++pos_;
    if (!expression_until({"then"}, start)) return false;
    while (true) {
      ++pos_;  // THEN
      if (!statements({"elseif", "else", "end"}, start)) return false;
      if (word_is("elseif")) {
        ++pos_;
        if (!expression_until({"then"}, start)) return false;
        continue;
      }
      if (word_is("else")) {
        ++pos_;
        if (!statements({"end"}, start)) return false;
      }
      break;
    }
    return expect("end", start) && expect("if", start);
  }

  bool case_statement(std::size_t start) {
    ++pos_;
    if (!word_is("when") && !expression_until({"when"}, start)) return false;
    while (word_is("when")) {
      ++pos_;
      if (!expression_until({"then"}, start)) return false;
      ++pos_;
      if (!statements({"when", "else", "end"}, start)) return false;
    }
    if (word_is("else")) {
      ++pos_;
      if (!statements({"end"}, start)) return false;
    }
    return expect("end", start) && expect("case", start);
  }

  bool loop_body(std::string_view closing, std::size_t start) {
    if (!statements({"end"}, start)) return false;
    if (!expect("end", start) || !expect(closing, start)) return false;
    skip_label();
    return true;
  }

  bool statement() {
    std::size_t start = pos_;
    bool labelled = false;
    if (name_at(pos_) && punct_at(pos_ + 1, ':') && !punct_at(pos_ + 2, '=')) {
      pos_ += 2;
      labelled = true;
    }
    if (punct_at(pos_, '(')) return select_statement(start);
    if (at_end() || tokens_[pos_].kind != TokenKind::Word) return refuse_from(start);
    const std::string word = tokens_[pos_].text;
    if (labelled && word != "begin" && word != "loop" && word != "while" && word != "repeat" && word != "for") {
      return refuse_from(start);
    }
    if (word == "begin") return block(start);
    if (word == "declare") return declare(start);
    if (word == "if") return if_statement(start);
    if (word == "case") return case_statement(start);
    if (word == "loop") {
      ++pos_;
      return loop_body("loop", start);
    }
    if (word == "while") {
      ++pos_;
      if (!expression_until({"do"}, start)) return false;
      ++pos_;
      return loop_body("while", start);
    }
    if (word == "repeat") {
      ++pos_;
      if (!statements({"until"}, start)) return false;
      ++pos_;
      if (!expression_until({"end"}, start)) return false;
      if (!expect("end", start) || !expect("repeat", start)) return false;
      skip_label();
      return true;
    }
    if (word == "for") {
      ++pos_;
      if (!name_at(pos_)) return refuse_from(start);
      scopes_.emplace_back();
      scopes_.back().insert(tokens_[pos_++].text);
      if (!expect("in", start) || !expression_until({"do"}, start)) return false;
      ++pos_;
      if (!loop_body("for", start)) return false;
      scopes_.pop_back();
      return true;
    }
    if (word == "set") {
      ++pos_;
      return local_assignments(start);
    }
    if (word == "select" || word == "with") return select_statement(start);
    if (word == "fetch") {
      std::size_t end = statement_end(pos_);
      if (!intos_are_local(pos_, end, start)) return false;
      pos_ = end;
      return true;
    }
    if (word == "get") {
      ++pos_;
      if (word_is("current") || word_is("stacked")) ++pos_;
      if (!expect("diagnostics", start)) return false;
      if (word_is("condition")) pos_ += 2;
      return local_assignments(start);
    }
    if (word == "call") {
      ++pos_;
      if (!name_at(pos_)) return refuse_from(start);
      QualifiedName called{std::nullopt, tokens_[pos_].text};
      if (punct_at(pos_ + 1, '.') && name_at(pos_ + 2)) {
        called = {tokens_[pos_].text, tokens_[pos_ + 2].text};
      }
      reading_.calls.push_back(std::move(called));
      pos_ = statement_end(pos_);
      return true;
    }
    if (word == "return" || word == "open" || word == "close" || word == "signal" || word == "resignal" ||
        word == "leave" || word == "iterate") {
      pos_ = statement_end(pos_);
      return true;
    }
    return refuse_from(start);
  }

  std::string_view body_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::vector<std::set<std::string>> scopes_;
  BodyReading reading_;
};

}  // namespace

std::optional<std::vector<std::string>> mysql_call_free_select_names(const std::string& sql) {
  std::vector<SqlPiece> pieces = split_sql(sql, Engine::MySql);
  if (pieces.empty() || pieces.front().kind != SqlPieceKind::Code || !opens_with_select(pieces.front().text)) {
    return std::nullopt;
  }
  std::vector<std::string> found;
  for (const SqlPiece& piece : pieces) {
    if (piece.kind == SqlPieceKind::Comment) return std::nullopt;
    if (piece.kind == SqlPieceKind::Code) {
      if (piece.text.find_first_of("(.;") != std::string_view::npos) return std::nullopt;
      add_words(piece.text, found);
    } else if (piece.text.starts_with('`')) {
      found.push_back(ascii_lower(unquoted_name(piece.text)));
    } else if (!piece.text.starts_with('\'') || piece.text.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return each_once(std::move(found));
}


BodyReading read_mysql_routine_body(const std::string& body, const std::string& sql_mode,
                                    const std::vector<std::string>& parameters) {
  bool executable_comment = false;
  std::vector<Token> tokens = tokens_of(body, reading_of(sql_mode), &executable_comment);
  if (executable_comment) {
    // The catalogue shows such comments opened up; one still closed is
    // code this reading cannot tell from a remark.
    return {std::string("/*! ... */"), {}};
  }
  return BodyReader(body, std::move(tokens), parameters).read();
}

namespace {

std::string backticked(std::string_view name) {
  std::string text = "`";
  for (char c : name) text += c == '`' ? std::string("``") : std::string(1, c);
  return text + "`";
}

std::string quoted_pair(std::string_view schema, std::string_view name) { return backticked(schema) + "." + backticked(name); }

std::string object_label(const StoredObject& object) {
  const char* kind = object.kind == StoredObject::Kind::Function    ? "stored function"
                     : object.kind == StoredObject::Kind::Procedure ? "stored procedure"
                                                                    : "view";
  return std::string(kind) + " " + quoted_pair(object.schema, object.name);
}

std::string key_of(StoredObject::Kind kind, std::string_view schema, std::string_view name) {
  return std::to_string(static_cast<int>(kind)) + std::string(schema) + '\0' + std::string(name);
}

constexpr const char* kEditModeRuns = " Turn on Edit-Mode to run it.";

Error unreadable(const StoredObject& object) {
  std::string what = object.kind == StoredObject::Kind::View ? "The definition of the " : "The body of the ";
  return fail(what + object_label(object) +
              " cannot be read by this account, so it cannot be checked for statements that change the server." +
              kEditModeRuns);
}

Error not_a_read(const StoredObject& object, const std::string& statement) {
  return fail("The " + object_label(object) + " runs \"" + statement +
              "\", which is not a read: it may change the server beyond this read-only run." + kEditModeRuns);
}

Error unseen(const char* kind, const QualifiedName& called, const StoredObject& caller) {
  std::string name = called.schema ? quoted_pair(*called.schema, called.name) : backticked(called.name);
  return fail(std::string("The ") + kind + " " + name + " that the " + object_label(caller) +
              " calls cannot be seen by this account, so it cannot be checked for statements that change the "
              "server." + kEditModeRuns);
}

// A text to read for the names it reaches: the query itself, or the body
// or definition of an object it reaches.
struct Reached {
  std::string text;
  const StoredObject* origin = nullptr;  // nothing: the query
  std::vector<QualifiedName> calls;      // the procedures a body CALLs
};

// Follows the names of the query, and of every body and definition they
// reach, through the catalogue, checking each object reached once.
class Follower {
 public:
  explicit Follower(const DefinitionLookup& lookup) : lookup_(lookup) {}

  Status run(const std::string& sql) {
    std::vector<Reached> round;
    round.push_back({sql, nullptr, {}});
    while (!round.empty()) {
      std::vector<std::string> names;
      for (const Reached& reached : round) {
        for (std::string& name : names_used(reached.text)) names.push_back(std::move(name));
      }
      QB_TRY_STATUS(look_up(names));
      std::vector<Reached> next;
      for (const Reached& reached : round) QB_TRY_STATUS(follow(reached, next));
      round = std::move(next);
    }
    return {};
  }

 private:
  Status look_up(std::vector<std::string> names) {
    std::vector<std::string> fresh;
    for (std::string& name : names) {
      if (asked_.insert(name).second) fresh.push_back(std::move(name));
    }
    if (asked_.size() > kMaxNamesFollowed) return fail(kTooManyNamesRefusal);
    for (std::size_t first = 0; first < fresh.size(); first += kNamesPerLookup) {
      std::size_t last = std::min(fresh.size(), first + kNamesPerLookup);
      auto answer = lookup_(std::vector<std::string>(fresh.begin() + first, fresh.begin() + last));
      if (!answer) return answer.take_error();
      if (!database_known_) {
        current_database_ = answer->current_database;
        database_known_ = true;
      }
      for (StoredObject& object : answer->objects) {
        if (object.definition) definition_bytes_ += object.definition->size();
        if (definition_bytes_ > kMaxDefinitionBytes) return fail(kDefinitionsTooLongRefusal);
        std::string key = key_of(object.kind, object.schema, object.name);
        if (!known_.contains(key)) {
          by_name_[ascii_lower(object.name)].push_back(key);
          known_.emplace(std::move(key), std::move(object));
        }
      }
    }
    return {};
  }

  // The objects of the kind that the name, written in a text whose
  // unqualified names belong to `default_schema`, stands for.
  std::vector<const StoredObject*> matches(const QualifiedName& name, const std::optional<std::string>& default_schema,
                                           bool procedures) const {
    std::vector<const StoredObject*> found;
    const std::optional<std::string>& schema = name.schema ? name.schema : default_schema;
    auto candidates = by_name_.find(name.name);
    if (!schema || candidates == by_name_.end()) return found;
    for (const std::string& key : candidates->second) {
      const StoredObject& object = known_.at(key);
      if ((object.kind == StoredObject::Kind::Procedure) != procedures) continue;
      if (ascii_lower(object.schema) == ascii_lower(*schema)) found.push_back(&object);
    }
    return found;
  }

  Status follow(const Reached& reached, std::vector<Reached>& next) {
    std::optional<std::string> default_schema =
        reached.origin ? std::optional<std::string>(reached.origin->schema) : current_database_;
    std::vector<const StoredObject*> reached_objects;
    // Every reading of the text may hold a name, so all are followed.
    for (Reading reading : kEveryReading) {
      for (const Reference& reference : references_in(tokens_of(reached.text, reading))) {
        for (const StoredObject* object : matches(reference.name, default_schema, false)) {
          reached_objects.push_back(object);
        }
      }
    }
    if (reached.origin) {
      // Inside a body or a view, another definer's rights may reach a
      // routine this account cannot see; such a call is not checked.
      Reading own = reached.origin->kind == StoredObject::Kind::View ? kEveryReading[0]
                                                                      : reading_of(reached.origin->sql_mode);
      for (const Reference& reference : references_in(tokens_of(reached.text, own))) {
        if (reference.call && reference.name.schema && matches(reference.name, default_schema, false).empty()) {
          return unseen("stored function", reference.name, *reached.origin);
        }
      }
      for (const QualifiedName& called : reached.calls) {
        auto procedures = matches(called, default_schema, true);
        if (procedures.empty()) return unseen("stored procedure", called, *reached.origin);
        reached_objects.insert(reached_objects.end(), procedures.begin(), procedures.end());
      }
    }
    for (const StoredObject* object : reached_objects) {
      if (!checked_.insert(object).second) continue;
      if (checked_.size() > kMaxObjectsFollowed) return fail(kTooManyObjectsRefusal);
      auto body = check(*object);
      if (!body) return body.take_error();
      next.push_back(std::move(*body));
    }
    return {};
  }

  // The object's text to follow further, once it is shown to be readable,
  // free of refused calls and, for a routine, made of reads.
  Result<Reached> check(const StoredObject& object) {
    if (!object.definition || (object.kind == StoredObject::Kind::View && object.definition->empty())) {
      return unreadable(object);
    }
    if (calls_dangerous_function(*object.definition, Engine::MySql, /*edit_mode=*/false)) {
      return fail(kDangerousCallRefusal);
    }
    Reached reached{*object.definition, &object, {}};
    if (object.kind != StoredObject::Kind::View) {
      BodyReading reading = read_mysql_routine_body(*object.definition, object.sql_mode, object.parameters);
      if (reading.not_a_read) return not_a_read(object, *reading.not_a_read);
      reached.calls = std::move(reading.calls);
    }
    return reached;
  }

  const DefinitionLookup& lookup_;
  std::set<std::string> asked_;
  std::map<std::string, StoredObject> known_;
  std::map<std::string, std::vector<std::string>> by_name_;
  std::set<const StoredObject*> checked_;
  std::optional<std::string> current_database_;
  bool database_known_ = false;
  std::size_t definition_bytes_ = 0;
};

}  // namespace

namespace {

// SHOW CREATE FUNCTION f (or VIEW, TABLE, PROCEDURE, ...) and nothing
// more: the server shows the object's text and runs none of it.
bool only_shows_a_text(const std::string& sql) {
  std::vector<Token> tokens = tokens_of(sql, kEveryReading[0]);
  auto word = [&](std::size_t at, std::string_view text) {
    return tokens[at].kind == TokenKind::Word && tokens[at].text == text;
  };
  if (tokens.size() != 4 && tokens.size() != 6) return false;
  if (!word(0, "show") || !word(1, "create") || tokens[2].kind != TokenKind::Word || !is_name_token(tokens[3])) {
    return false;
  }
  return tokens.size() == 4 || (is_punct(tokens[4], '.') && is_name_token(tokens[5]));
}

}  // namespace

Status refuse_mysql_hidden_calls(const std::string& sql, const DefinitionLookup& lookup,
                                 const CurrentViewProbe& any_current_view) {
  if (only_shows_a_text(sql)) return {};
  if (auto names = mysql_call_free_select_names(sql)) {
    auto viewed = any_current_view(*names);
    if (!viewed) return viewed.take_error();
    if (!*viewed) return {};
  }
  return Follower(lookup).run(sql);
}

}  // namespace qb
