// Splits SQL text into code, quoted pieces (string literals and quoted names)
// and comments, the way the engine's own tokenizer reads them. The guard uses
// it so that comment removal, white-space collapsing and the row cap never
// reach inside a literal or a quoted name.
#pragma once

#include <string_view>
#include <vector>

#include "db/engine_types.h"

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
// it. An unclosed literal runs to the end of the text.
std::vector<SqlPiece> split_sql(std::string_view sql, Engine engine);

}  // namespace qb
