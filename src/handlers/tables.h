// The table list of the sidebar and the overview: every table (index) with
// its size and row-count labels, the totals, the database name and the
// common table-name prefix; and the host's only size and count formatters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/connection.h"

namespace qb {

// "1023 B", "1.5 KB", "2.0 KB", ... up to PB, 1024-based, one decimal kept.
std::string format_size(std::int64_t bytes);
// "1'234'567": an apostrophe between groups of three digits.
std::string format_count(std::int64_t count);
// The name up to its first underscore that at least three names share.
std::string pick_table_prefix(const std::vector<std::string>& names);

// A number of a table entry: a JSON integer within the signed 64-bit range,
// else 0.
std::int64_t entry_integer(const Json& entry, const char* key);
// The entry with size_bytes, size_label, data_free_label and rows_label.
Json with_display_labels(Json entry);

Result<Json> list_tables(DbConnection& connection);
// The reply of tables_list without a connection.
Json empty_table_list();

}  // namespace qb
