// The read-only SQL guard. Every SQL text that the user, the page or an AI
// provider wrote passes here before it reaches a database: it is normalised
// into the form that is actually run, held to the read-only rules while
// Edit-Mode is off, and capped in the number of rows it may return.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "records/engine_types.h"

namespace qb {

// Removes comments and collapses white space outside string literals and
// quoted names, trims the text and drops its trailing semicolons. Literals
// reach the database byte for byte. "#" starts a comment on MySQL only; there
// "--" is a comment only before a blank or a control character, and two
// minus signs otherwise, which the text keeps apart as "- -".
std::string normalize_sql(const std::string& sql, Engine engine);

// Succeeds when the text may run: one statement of a known type and, with
// Edit-Mode off, a read that names no writing keyword and sets no PRAGMA.
Status validate_sql(const std::string& sql, bool edit_mode, Engine engine);

inline constexpr const char* kDangerousCallRefusal = "Dangerous function call is not allowed.";

// True when the normalised text begins with a statement word that returns
// rows (SELECT, SHOW, DESCRIBE, DESC, EXPLAIN, WITH, PRAGMA), unless it is a
// WITH clause followed by INSERT, UPDATE, DELETE or REPLACE, which writes.
bool is_read_statement(const std::string& sql, Engine engine);

// True for a plain ROLLBACK of the session's own transaction or back to one
// of its savepoints ("ROLLBACK [WORK|TRANSACTION] [TO [SAVEPOINT] name]"). It
// can only undo, so the user may run it with Edit-Mode off, for instance to
// end a PostgreSQL transaction that an error aborted. ROLLBACK PREPARED,
// AND CHAIN and RELEASE are not such a statement.
bool is_rollback_statement(const std::string& sql, Engine engine);

// True when the statement begins, ends or marks a transaction, or sets how
// one runs (BEGIN, START, COMMIT, END, ROLLBACK, ABORT, SAVEPOINT, RELEASE,
// SET, PREPARE, XA): such a statement works on the session's transaction
// itself and cannot run inside a savepoint of the host's.
bool is_transaction_statement(const std::string& sql, Engine engine);

// True when the text calls a function that the guard refuses on the engine
// in that mode: a name as a whole word or quoted, then "(". Besides the SQL
// itself it reads the server's own texts, such as a plan's expressions or a
// function's body.
bool calls_dangerous_function(const std::string& text, Engine engine, bool edit_mode);

// The normalised text, with the query's top-level LIMIT clamped to `cap` or,
// when it has no top-level LIMIT with a number, " LIMIT cap" appended. On
// PostgreSQL and MariaDB a query limited by FETCH FIRST/NEXT ... ROWS has
// that count clamped instead, and one with OFFSET ... ROWS alone gets
// " FETCH NEXT cap ROWS ONLY". Only SELECT and WITH queries are capped, and
// a WITH clause followed by a write is not.
std::string apply_limit(const std::string& sql, std::uint64_t cap, Engine engine);

// True when a normalised PRAGMA statement would change the database: an
// assignment, the argument form of a setting, or a PRAGMA that writes by
// itself (optimize, incremental_vacuum, wal_checkpoint, shrink_memory).
bool pragma_changes_database(const std::string& normalized_sql, Engine engine);

}  // namespace qb
