#include "dialects/mysql_hidden_calls.h"

#include <set>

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

Status refuse_mysql_hidden_calls(const std::string& sql, const DefinitionLookup& lookup,
                                 const CurrentViewProbe& any_current_view) {
  if (auto names = mysql_call_free_select_names(sql)) {
    auto viewed = any_current_view(*names);
    if (!viewed) return viewed.take_error();
    if (!*viewed) return {};
  }
  // Enough for any real chain of views and functions; a longer one is
  // followed this far.
  constexpr std::size_t kMaxNamesFollowed = 1000;
  std::set<std::string> seen;
  auto unseen = [&](const std::string& text) {
    std::vector<std::string> names;
    for (std::string& name : names_used(text)) {
      if (seen.size() < kMaxNamesFollowed && seen.insert(name).second) names.push_back(std::move(name));
    }
    return names;
  };
  std::vector<std::string> pending = unseen(sql);
  while (!pending.empty()) {
    auto definitions = lookup(pending);
    if (!definitions) return definitions.take_error();
    pending.clear();
    for (const std::string& definition : *definitions) {
      if (calls_dangerous_function(definition, Engine::MySql, /*edit_mode=*/false)) {
        return fail(kDangerousCallRefusal);
      }
      for (std::string& name : unseen(definition)) pending.push_back(std::move(name));
    }
  }
  return {};
}

}  // namespace qb
