#include "sql/ident.h"

#include <re2/re2.h>

#include "dialects/elasticsearch_dialect.h"

namespace qb {

Result<std::string> quote_ident(Engine engine, const std::string& name) {
  if (engine == Engine::Elasticsearch) {
    QB_TRY_STATUS(es_validate_index_name(name));
    return name;
  }
  const RE2 identifier("[A-Za-z_][A-Za-z0-9_]*");
  const char quote = engine == Engine::MySql ? '`' : '"';
  std::string quoted;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!RE2::FullMatch(part, identifier)) return fail("Invalid identifier.");
    if (!quoted.empty()) quoted += '.';
    quoted += quote + part + quote;
    if (dot == std::string::npos) return quoted;
    start = dot + 1;
  }
}

}  // namespace qb
