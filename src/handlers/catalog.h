// The engine-neutral catalogue reads of the data actions: each switches on
// the engine of the connection and asks that engine's dialect, so the
// actions themselves never name an engine's functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "records/engine_types.h"

namespace qb {

Result<std::vector<TableEntry>> engine_tables(DbConnection& connection);
Result<std::optional<TableEntry>> engine_table_info(DbConnection& connection, const std::string& table);
Result<std::vector<ColumnEntry>> engine_table_columns(DbConnection& connection, const std::string& table);
// Indexes of a table; Elasticsearch has none.
Result<std::vector<IndexEntry>> engine_table_indexes(DbConnection& connection, const std::string& table);
// The CREATE statement; on Elasticsearch the index mapping as indented JSON.
Result<std::string> engine_table_create_sql(DbConnection& connection, const std::string& table);
// The cheap total of a table: an exact count on SQLite, the server's
// statistics on MySQL and PostgreSQL.
Result<std::int64_t> engine_row_total(DbConnection& connection, const std::string& table);
// What tells a table's rows apart, with its primary key (RowKey); on
// SQLite, for a table without a rowid.
Result<RowKey> engine_row_key(DbConnection& connection, const std::string& table);
// Refuses a column that the table does not have before the host puts it
// into SQL. SQLite reads a double-quoted name that matches no column as a
// text, so a sort or a distinct-value list by it would answer as if it had
// worked; the servers refuse an unknown column themselves.
Status engine_require_column(DbConnection& connection, const std::string& table, const std::string& column);

}  // namespace qb
