// Identifier quoting: every table, index and column name that the host puts
// into SQL of its own making is checked and quoted here for the engine.
#pragma once

#include <string>

#include "common/result.h"
#include "connection.h"

namespace qb {

// On the SQL engines each dot-separated part must be an ASCII identifier
// (letter or underscore, then letters, digits and underscores) and is wrapped
// in backticks (MySQL) or double quotes (PostgreSQL, SQLite); otherwise
// "Invalid identifier.". On Elasticsearch the index-name rule applies and the
// name comes back unchanged.
Result<std::string> quote_ident(Engine engine, const std::string& name);

}  // namespace qb
