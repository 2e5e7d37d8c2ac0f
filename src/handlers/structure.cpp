#include "handlers/structure.h"

#include "common/json_writer.h"
#include "records/engine_types.h"
#include "handlers/catalog.h"
#include "handlers/tables.h"
#include "sql/ident.h"

namespace qb {
namespace {

// The leading entries whose text fits what is left of the reply's budget,
// which shrinks by what they take; `cut` is set when one does not fit.
template <class Entry>
Json entries_within(const std::vector<Entry>& entries, std::size_t& left, bool& cut) {
  Json list = Json::array();
  for (const Entry& entry : entries) {
    Json written = to_json(entry);
    std::size_t size = json_text_size(written) + 1;
    if (cut || size > left) {
      cut = true;
      break;
    }
    left -= size;
    list.push_back(std::move(written));
  }
  return list;
}

}  // namespace

Result<Json> describe_table(DbConnection& connection, const std::string& table, std::size_t max_reply_bytes) {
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

  // A structure too large for one reply keeps its leading columns and
  // indexes, and its statement only when that fits whole.
  std::size_t left = reply_row_budget(max_reply_bytes, 2 * json_string_size(table));
  bool cut = false;
  Json column_list = entries_within(*columns, left, cut);
  Json index_list = entries_within(*indexes, left, cut);
  if (cut || json_string_size(*create_sql) > left) {
    cut = true;
    create_sql->clear();
  }
  return Json{{"table", table},
              {"meta", info->has_value() ? with_display_labels(to_json(**info)) : Json(nullptr)},
              {"columns", std::move(column_list)},
              {"indexes", std::move(index_list)},
              {"create_sql", std::move(*create_sql)},
              {"truncated", cut}};
}

}  // namespace qb
