// Splits SQL text into code, quoted pieces (string literals and quoted names)
// and comments, the way the engine's own tokenizer reads them. The guard uses
// it so that comment removal, white-space collapsing and the row cap never
// reach inside a literal or a quoted name.
#pragma once

#include <string_view>
#include <vector>

#include "records/engine_types.h"

namespace qb {

enum class SqlPieceKind { Code, Quoted, Comment };

struct SqlPiece {
  SqlPieceKind kind;
  std::string_view text;  // a view into the text that was split
};

// Quoted pieces: '…', "…" and `…` on every engine (doubled quotes stay
// inside), with backslash escapes on MySQL and in PostgreSQL E'…' strings,
// […] names on SQLite and $tag$…$tag$ strings on PostgreSQL. Comments: "--"
// to the end of the line, "/*" to the next "*/" (or to the end of the text,
// which is how SQLite reads an unclosed one), and "#" to the end of the line
// on MySQL only; on MySQL "--" needs a blank or a control character after
// it. A line ends at a line feed, and on PostgreSQL at a carriage return as
// well. An unclosed literal runs to the end of the text.
std::vector<SqlPiece> split_sql(std::string_view sql, Engine engine);

// Where a MySQL or MariaDB session lets a backslash take the next byte with
// it: in '…' and "…" by default (split_sql reads so); NO_BACKSLASH_ESCAPES
// in the sql_mode turns it off in both, ANSI_QUOTES in "…", which is then a
// name.
struct MysqlBackslashes {
  bool in_single_quotes = true;
  bool in_double_quotes = true;
};

// split_sql on MySQL, with the backslashes read as given.
std::vector<SqlPiece> split_mysql_sql(std::string_view sql, MysqlBackslashes backslashes);

}  // namespace qb
