#include "handlers/structure.h"

#include "dialects/records.h"
#include "handlers/catalog.h"
#include "handlers/tables.h"
#include "sql/ident.h"

namespace qb {

Result<Json> describe_table(DbConnection& connection, const std::string& table) {
  // The check alone matters here: the engine operations quote the name
  // themselves.
  auto checked = quote_ident(connection.engine(), table);
  if (!checked) return checked.take_error();

  auto columns = engine_table_columns(connection, table);
  if (!columns) return columns.take_error();
  auto indexes = engine_table_indexes(connection, table);
  if (!indexes) return indexes.take_error();
  auto create_sql = engine_table_create_sql(connection, table);
  if (!create_sql) return create_sql.take_error();
  auto info = engine_table_info(connection, table);
  if (!info) return info.take_error();

  return Json{{"table", table},
              {"meta", info->has_value() ? with_display_labels(to_json(**info)) : Json(nullptr)},
              {"columns", to_json_list(*columns)},
              {"indexes", to_json_list(*indexes)},
              {"create_sql", std::move(*create_sql)}};
}

}  // namespace qb
