#include "handlers/catalog.h"

#include "dialects/elasticsearch_dialect.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/sqlite_dialect.h"

namespace qb {

Result<std::vector<TableEntry>> engine_tables(DbConnection& connection) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_tables_list(connection.mysql());
    case Engine::Postgres: return pg_tables_list(connection.pg());
    case Engine::Sqlite: return sqlite_tables_list(connection.sqlite());
    case Engine::Elasticsearch: return es_list_indices(connection.es());
  }
  return fail("Unknown engine.");
}

Result<std::optional<TableEntry>> engine_table_info(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_info(connection.mysql(), table);
    case Engine::Postgres: return pg_table_info(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_info(connection.sqlite(), table);
    case Engine::Elasticsearch: return es_index_info(connection.es(), table);
  }
  return fail("Unknown engine.");
}

Result<std::vector<ColumnEntry>> engine_table_columns(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_columns(connection.mysql(), table);
    case Engine::Postgres: return pg_table_columns(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_columns(connection.sqlite(), table);
    case Engine::Elasticsearch: return es_index_columns(connection.es(), table);
  }
  return fail("Unknown engine.");
}

Result<std::vector<IndexEntry>> engine_table_indexes(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_indexes(connection.mysql(), table);
    case Engine::Postgres: return pg_table_indexes(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_indexes(connection.sqlite(), table);
    case Engine::Elasticsearch: return std::vector<IndexEntry>{};
  }
  return fail("Unknown engine.");
}

Result<std::string> engine_table_create_sql(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_create_sql(connection.mysql(), table);
    case Engine::Postgres: return pg_table_create_sql(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_create_sql(connection.sqlite(), table);
    case Engine::Elasticsearch: {
      QB_TRY_STATUS(es_validate_index_name(table));
      auto mapping = es_get(connection.es(), "/" + es_escape_index_name(table) + "/_mapping");
      if (!mapping) return mapping.take_error();
      return dump_json(*mapping, 2);
    }
  }
  return fail("Unknown engine.");
}

Result<std::int64_t> engine_row_total(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_row_estimate(connection.mysql(), table);
    case Engine::Postgres: return pg_table_row_estimate(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_row_count(connection.sqlite(), table);
    case Engine::Elasticsearch: break;
  }
  return fail("Row totals of an index come from its search.");
}

Status engine_require_column(DbConnection& connection, const std::string& table, const std::string& column) {
  if (connection.engine() != Engine::Sqlite) return {};
  auto known = sqlite_table_has_column(connection.sqlite(), table, column);
  if (!known) return known.take_error();
  if (!*known) return fail("no such column: " + column);
  return {};
}

}  // namespace qb
