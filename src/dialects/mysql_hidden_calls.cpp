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

// A backtick-quoted name without its quotes, doubled backticks made single.
std::string unquoted_name(std::string_view quoted) {
  std::string name;
  for (std::size_t pos = 1; pos + 1 < quoted.size(); ++pos) {
    name += quoted[pos];
    if (quoted[pos] == '`' && quoted[pos + 1] == '`') ++pos;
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

// The names a text uses (plain words and backtick-quoted names outside
// string literals and comments), lower-cased, each once.
std::vector<std::string> names_used(const std::string& text) {
  std::vector<std::string> found;
  for (const SqlPiece& piece : split_sql(text, Engine::MySql)) {
    if (piece.kind == SqlPieceKind::Code) add_words(piece.text, found);
    if (piece.kind == SqlPieceKind::Quoted && piece.text.starts_with('`')) {
      found.push_back(ascii_lower(unquoted_name(piece.text)));
    }
  }
  std::set<std::string> seen;
  std::vector<std::string> names;
  for (std::string& name : found) {
    if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

Status refuse_mysql_hidden_calls(const std::string& sql, const DefinitionLookup& lookup) {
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
