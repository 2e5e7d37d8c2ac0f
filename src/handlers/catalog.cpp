/*
 * Answers catalogue questions about a connection in engine-neutral types by switching on its
 * engine and passing the matching handle to that engine's dialect function. Dialect results and
 * errors go back to the caller as they come. Elasticsearch is the exception in several places: it
 * has an empty index list, its mapping stands in for a CREATE statement, and it is refused row
 * totals and row keys. The helpers at the top choose the layout of that mapping text by measuring
 * it before it is built.
 */
#include "handlers/catalog.h"

#include "common/json_writer.h"

#include "dialects/elasticsearch_dialect.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/sqlite_dialect.h"
#include "sql/ident.h"

namespace qb {
namespace {

// Used both for measuring and for writing the mapping, so the computed length and the dumped text
// stay in step.
constexpr int kMappingIndent = 2;

// The length of the value's text indented as the JSON library indents it:
// every element on a line of its own, `indent` blanks per level, and a blank
// after each key's colon.
std::size_t indented_text_size(const Json& value, std::size_t depth) {
  // Scalars and empty containers take no line breaks, so their compact size is already right.
  // Returning here also keeps the unsigned `value.size() - 1` below from wrapping around at zero.
  if (!value.is_structured() || value.empty()) return json_text_size(value);
  // For {"a":[1,2]} the outer object gives 2 + 3 + 0 + 1 + 0 = 6, the key with its colon and blank
  // 3 + 2 = 5, and the array at depth 1 gives 2 + 10 + 1 + 1 + 2 = 16 plus its two digits: 29
  // bytes in all, against 11 compact.
  const std::size_t inner = kMappingIndent * (depth + 1);
  // The brackets, each element's line break and indent, the commas between
  // elements, and the closing bracket's line break and indent.
  std::size_t size = 2 + value.size() * (1 + inner) + (value.size() - 1) + 1 + kMappingIndent * depth;
  if (value.is_object()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      size += json_string_size(member.key()) + 2 + indented_text_size(member.value(), depth + 1);
    }
  } else {
    for (const Json& element : value) size += indented_text_size(element, depth + 1);
  }
  return size;
}

// The mapping as the structure view shows it: indented, unless indenting a
// deeply nested mapping would make the text many times the mapping's own
// size; then in its compact form, which says the same.
std::string mapping_text(const Json& mapping) {
  std::size_t compact = json_text_size(mapping);
  // Indentation grows with depth on every line, so deep nesting can multiply the size. The fixed
  // allowance on top of the factor of four lets small mappings stay indented whatever their shape.
  if (indented_text_size(mapping, 0) <= 4 * compact + kReplyEnvelopeBytes) return dump_json(mapping, kMappingIndent);
  return dump_json(mapping);
}

}  // namespace

Result<std::vector<TableEntry>> engine_tables(DbConnection& connection) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_tables_list(connection.mysql());
    case Engine::Postgres: return pg_tables_list(connection.pg());
    case Engine::Sqlite: return sqlite_tables_list(connection.sqlite());
    case Engine::Elasticsearch: return es_list_indices(connection.es());
  }
  // Reached only if the engine value matches none of the cases, since each case returns.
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
    // An empty list is a success, so callers need no special case for this engine.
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
      // The name becomes part of a request path, so a name that fails validation ends the call
      // before anything is sent; a valid one is still escaped below.
      QB_TRY_STATUS(es_validate_index_name(table));
      auto mapping = es_get_within(connection.es(), "/" + es_escape_index_name(table) + "/_mapping",
                                   kEsMaxMappingBytes);
      // A failed read is passed on as the error, so mapping_text only ever sees a mapping that was
      // read.
      if (!mapping) return mapping.take_error();
      return mapping_text(*mapping);
    }
  }
  return fail("Unknown engine.");
}

Result<std::int64_t> engine_row_total(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_row_estimate(connection.mysql(), table);
    case Engine::Postgres: return pg_table_row_estimate(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_row_count(connection.sqlite(), table);
    // Leaves the switch for the refusal below, which is therefore worded for an index and not for
    // an unknown engine.
    case Engine::Elasticsearch: break;
  }
  return fail("Row totals of an index come from its search.");
}

Result<RowKey> engine_row_key(DbConnection& connection, const std::string& table) {
  switch (connection.engine()) {
    case Engine::MySql: return mysql_table_row_key(connection.mysql(), table);
    case Engine::Postgres: return pg_table_row_key(connection.pg(), table);
    case Engine::Sqlite: return sqlite_table_row_key(connection.sqlite(), table);
    // As in engine_row_total, the break leads to a refusal that speaks of an index.
    case Engine::Elasticsearch: break;
  }
  return fail("An index's documents are told apart by their ids.");
}

Status engine_require_column(DbConnection& connection, const std::string& table, const std::string& column) {
  // On the other engines success means only that nothing was checked here, not that the column
  // exists.
  if (connection.engine() != Engine::Sqlite) return {};
  auto known = sqlite_table_has_column(connection.sqlite(), table, column);
  // Two outcomes are kept apart: a lookup that failed returns its own error, while a lookup that
  // worked and found no such column gets the message below.
  if (!known) return known.take_error();
  if (!*known) return fail("no such column: " + column);
  return {};
}

}  // namespace qb
