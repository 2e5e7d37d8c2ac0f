#include "dialects/mysql_dialect.h"

namespace qb {

MysqlSession::~MysqlSession() = default;

namespace {
Error not_built() { return fail("MySQL support is not available yet."); }
}  // namespace

Result<std::unique_ptr<MysqlSession>> mysql_connect(const ConnectionConfig&) { return not_built(); }
Status mysql_test(MysqlSession&) { return not_built(); }
std::string mysql_current_database(MysqlSession&) { return {}; }
Result<std::uint64_t> mysql_execute(MysqlSession&, const std::string&) { return not_built(); }
Result<RowSet> mysql_query_rows(MysqlSession&, const std::string&, const QueryOptions&) { return not_built(); }
Result<std::vector<TableEntry>> mysql_tables_list(MysqlSession&) { return not_built(); }
Result<std::optional<TableEntry>> mysql_table_info(MysqlSession&, const std::string&) { return not_built(); }
Result<std::vector<ColumnEntry>> mysql_table_columns(MysqlSession&, const std::string&) { return not_built(); }
Result<std::vector<IndexEntry>> mysql_table_indexes(MysqlSession&, const std::string&) { return not_built(); }
Result<std::string> mysql_table_create_sql(MysqlSession&, const std::string&) { return not_built(); }
Result<std::vector<std::string>> mysql_table_primary_key(MysqlSession&, const std::string&) { return not_built(); }
Result<std::int64_t> mysql_table_row_estimate(MysqlSession&, const std::string&) { return not_built(); }

}  // namespace qb
