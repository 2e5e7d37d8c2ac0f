// The structure view of one table: its entry with the table list's labels,
// its columns, its indexes and the statement that creates it (on
// Elasticsearch the index mapping).
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "connection.h"

namespace qb {

Result<Json> describe_table(DbConnection& connection, const std::string& table);

}  // namespace qb
