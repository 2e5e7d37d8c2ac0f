// Identifier quoting: every table, index and column name that the host puts
// into SQL of its own making is checked and quoted here for the engine.
#pragma once

#include <string>

#include "common/result.h"
#include "connection.h"

namespace qb {

// On the SQL engines the name is split at its dots; every part must be
// non-empty and the name must hold no NUL, otherwise "Invalid identifier.".
// Each part is wrapped in backticks (MySQL) or double quotes (PostgreSQL,
// SQLite) with that quote character doubled inside, so spaces, hyphens,
// non-ASCII letters, leading digits and quotes all pass through as one name.
// On Elasticsearch the index-name rule applies and the name comes back
// unchanged.
Result<std::string> quote_ident(Engine engine, const std::string& name);

}  // namespace qb
