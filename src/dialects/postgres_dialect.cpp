#include "dialects/postgres_dialect.h"

namespace qb {

PgSession::~PgSession() = default;

namespace {
Error not_built() { return fail("PostgreSQL support is not available yet."); }
}  // namespace

Result<std::unique_ptr<PgSession>> pg_connect(const ConnectionConfig&) { return not_built(); }
Status pg_test(PgSession&) { return not_built(); }
std::string pg_current_database(PgSession&) { return {}; }
Result<std::uint64_t> pg_execute(PgSession&, const std::string&) { return not_built(); }
Result<RowSet> pg_query_rows(PgSession&, const std::string&, const QueryOptions&) { return not_built(); }
Result<std::vector<TableEntry>> pg_tables_list(PgSession&) { return not_built(); }
Result<std::optional<TableEntry>> pg_table_info(PgSession&, const std::string&) { return not_built(); }
Result<std::vector<ColumnEntry>> pg_table_columns(PgSession&, const std::string&) { return not_built(); }
Result<std::vector<IndexEntry>> pg_table_indexes(PgSession&, const std::string&) { return not_built(); }
Result<std::string> pg_table_create_sql(PgSession&, const std::string&) { return not_built(); }
Result<std::vector<std::string>> pg_table_primary_key(PgSession&, const std::string&) { return not_built(); }
Result<std::int64_t> pg_table_row_estimate(PgSession&, const std::string&) { return not_built(); }

}  // namespace qb
