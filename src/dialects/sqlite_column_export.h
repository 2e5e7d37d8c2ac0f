// The single-column export on SQLite: the values of a query's first column
// as texts, handed from the statement to the reply's writer instead of
// through one row object per row, because an export may hold half a million
// values.
#pragma once

#include <optional>
#include <string>

#include "records/engine_types.h"
#include "dialects/column_texts.h"
#include "dialects/sqlite_dialect.h"

namespace qb {

// Numbers come as JSON writes them and blobs as "<blob N bytes>", as in the
// row objects. Runs a read-only query (the export never writes). Answers nothing when the
// statement does not run cleanly or is not a plain read: the caller then
// takes the general path, which reports the failure in its own words.
std::optional<ColumnTexts> sqlite_query_first_column(SqliteSession& session, const std::string& sql,
                                                     std::size_t max_rows, ColumnSink& sink);

}  // namespace qb
