// The structure view of one table: its entry with the table list's labels,
// its columns, its indexes and the statement that creates it (on
// Elasticsearch the index mapping).
#pragma once

#include <string>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "db/connection.h"

namespace qb {

// A structure whose text would take the reply past `max_reply_bytes` keeps
// its leading columns and indexes that fit, drops a statement that does not
// fit whole, and says `truncated`.
Result<Json> describe_table(DbConnection& connection, const std::string& table,
                            std::size_t max_reply_bytes = kMaxReplyBytes);

}  // namespace qb
