// Identifier quoting: every table, index and column name that the host puts
// into SQL of its own making is checked and quoted here for the engine.
#pragma once

#include <string>

#include "common/result.h"
#include "records/engine_types.h"

namespace qb {

// A name as the database's own catalogue gave it (a table from the list, a
// column from the structure): always one identifier, dots included. It must
// be non-empty and hold no NUL, otherwise "Invalid identifier.". It is
// wrapped in backticks (MySQL) or double quotes (PostgreSQL, SQLite) with
// that quote character doubled inside, so dots, spaces, hyphens, non-ASCII
// letters, leading digits and quotes all pass through as one name. On
// Elasticsearch the index-name rule applies and the name comes back
// unchanged.
Result<std::string> quote_ident(Engine engine, const std::string& name);

// An Elasticsearch index name: non-empty, at most 255 bytes, none of the
// characters the index API forbids, and neither "." nor "..". Otherwise
// "Invalid index name.".
Status es_validate_index_name(const std::string& name);

// A name that the user wrote as text in SQL, where a dot separates a schema
// from a table: split at its dots, every part non-empty and quoted on its
// own as quote_ident quotes a name.
Result<std::string> quote_qualified_name(Engine engine, const std::string& name);

}  // namespace qb
