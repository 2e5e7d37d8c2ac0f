#include "handlers/sql_text.h"

namespace qb {
namespace {

// The escape character of search patterns. It is no quote and no backslash,
// so it means the same on every engine and needs no escaping of its own in
// a string literal.
constexpr char kLikeEscape = '!';

std::string escape_like_wildcards(const std::string& term) {
  std::string escaped;
  escaped.reserve(term.size());
  for (char ch : term) {
    if (ch == '%' || ch == '_' || ch == kLikeEscape) escaped.push_back(kLikeEscape);
    escaped.push_back(ch);
  }
  return escaped;
}

// Without an ESCAPE clause MySQL and PostgreSQL read a backslash in a LIKE
// pattern as the escape character; doubled, it matches itself, so a term
// with a backslash still finds the values that hold one.
std::string escape_like_backslashes(Engine engine, const std::string& term) {
  if (engine != Engine::MySql && engine != Engine::Postgres) return term;
  std::string escaped;
  escaped.reserve(term.size());
  for (char ch : term) {
    if (ch == '\\') escaped.push_back('\\');
    escaped.push_back(ch);
  }
  return escaped;
}

}  // namespace

std::string binary_literal(Engine engine, const std::string& hex_digits) {
  if (engine == Engine::Postgres) return "decode('" + hex_digits + "', 'hex')";
  return "X'" + hex_digits + "'";
}

std::string escape_literal_text(Engine engine, const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + 2);
  for (char ch : text) {
    if (ch == '\'') escaped.push_back('\'');
    if (ch == '\\' && engine == Engine::MySql) escaped.push_back('\\');
    escaped.push_back(ch);
  }
  return escaped;
}

std::string quote_literal(Engine engine, const std::string& text) {
  return "'" + escape_literal_text(engine, text) + "'";
}

std::string contains_condition(Engine engine, const std::string& quoted_column, const std::string& term,
                               bool literal_wildcards) {
  std::string pattern = literal_wildcards ? escape_like_wildcards(term) : escape_like_backslashes(engine, term);
  std::string literal = "'%" + escape_literal_text(engine, pattern) + "%'";
  std::string escape_clause = literal_wildcards ? std::string(" ESCAPE '") + kLikeEscape + "'" : "";
  switch (engine) {
    case Engine::MySql:
      return "CAST(" + quoted_column + " AS CHAR) LIKE " + literal + escape_clause;
    case Engine::Postgres:
      return "CAST(" + quoted_column + " AS TEXT) ILIKE " + literal + escape_clause;
    case Engine::Sqlite:
    case Engine::Elasticsearch:
      break;
  }
  return "CAST(" + quoted_column + " AS TEXT) LIKE " + literal + escape_clause;
}

const char* begin_transaction_sql(Engine engine) {
  return engine == Engine::MySql ? "START TRANSACTION" : "BEGIN";
}
const char* commit_sql() { return "COMMIT"; }
const char* rollback_sql() { return "ROLLBACK"; }

}  // namespace qb
