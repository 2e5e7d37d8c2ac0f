// Rewrites one statement of a MySQL or MariaDB dump into text that SQLite
// accepts, as far as textual rules go: escapes in quoted text become SQL
// literals, backtick names become standard quoted names, and MySQL options
// that SQLite does not know are deleted.
//
// Every rule applies only outside quoted literals and names, so no value and
// no name is ever changed by a rule meant for the statement around it. A
// literal whose bytes are not valid UTF-8 or hold NUL (raw blob bytes, as
// mariadb-dump writes them) becomes a blob literal X'...' with exactly those
// bytes, so that nothing is lost or replaced.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The statement is trimmed and without its delimiter. Never fails.
std::string rewrite_mysql_statement(std::string_view statement);
// The same, freeing the statement once it has been read, so that a long
// statement is not held while its rewritten text is assembled.
std::string rewrite_mysql_statement(std::string&& statement);

// The text after its first identifier (a double-quoted or backtick-quoted
// name, or a run of ASCII letters, digits and "_"), leading white space
// skipped first.
std::string_view skip_leading_identifier(std::string_view text);

}  // namespace qb
