// Text that the host writes into SQL of its own making. Every value goes in
// as a quoted literal whose quotes (and, on MySQL, backslashes) are doubled,
// so nothing the page sends can change what a statement does.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "db/connection.h"

namespace qb {

// The text with every ' doubled, and on MySQL also every \ doubled: what
// goes between the quotes of a string literal.
std::string escape_literal_text(Engine engine, const std::string& text);
// The text as a quoted string literal.
std::string quote_literal(Engine engine, const std::string& text);

// Bytes given as hexadecimal digits as a literal of the engine's binary
// type: X'...' on MySQL and SQLite, decode('...', 'hex') on PostgreSQL
// (which reads the same whatever standard_conforming_strings says).
std::string binary_literal(Engine engine, const std::string& hex_digits);

// The condition "the column, read as text, contains the term" for a search.
// With `literal_wildcards` the LIKE wildcards % and _ of the term match
// themselves (an ESCAPE clause marks them); otherwise they act as wildcards.
std::string contains_condition(Engine engine, const std::string& quoted_column, const std::string& term,
                               bool literal_wildcards);

// The statements that open, commit and roll back a transaction.
const char* begin_transaction_sql(Engine engine);
const char* commit_sql();
const char* rollback_sql();

}  // namespace qb
