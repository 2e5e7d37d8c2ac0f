#include "sql/ident.h"

namespace qb {
namespace {

// One name wrapped in the quote character, each quote character inside it
// doubled: the standard form that lets any name through and never ends the
// quoted name early.
std::string quoted_part(const std::string& part, char quote) {
  std::string quoted(1, quote);
  for (char ch : part) {
    if (ch == quote) quoted += quote;
    quoted += ch;
  }
  quoted += quote;
  return quoted;
}

}  // namespace

Status es_validate_index_name(const std::string& name) {
  static const std::string kForbidden = "/\\?*\"<>|,#: ";
  if (name.empty() || name.size() > 255 || name.find_first_of(kForbidden) != std::string::npos) {
    return fail("Invalid index name.");
  }
  // libcurl folds "/./" and "/../" out of a URL path, so these two names
  // would reach another endpoint than the index's own.
  if (name == "." || name == "..") return fail("Invalid index name.");
  return {};
}

Result<std::string> quote_ident(Engine engine, const std::string& name) {
  if (engine == Engine::Elasticsearch) {
    QB_TRY_STATUS(es_validate_index_name(name));
    return name;
  }
  // A NUL would end the statement text inside the client libraries.
  if (name.empty() || name.find('\0') != std::string::npos) return fail("Invalid identifier.");
  return quoted_part(name, engine == Engine::MySql ? '`' : '"');
}

Result<std::string> quote_qualified_name(Engine engine, const std::string& name) {
  if (engine == Engine::Elasticsearch) return quote_ident(engine, name);
  std::string quoted;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    auto part = quote_ident(engine, name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!part) return part.take_error();
    if (!quoted.empty()) quoted += '.';
    quoted += *part;
    if (dot == std::string::npos) return quoted;
    start = dot + 1;
  }
}

}  // namespace qb
