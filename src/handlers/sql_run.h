// Running SQL that the user, the page or an AI provider wrote: the SQL
// branch holds it to the read-only guard and caps its rows; the ES|QL branch
// holds it to the Elasticsearch rules and posts it to /_query.
#pragma once

#include <cstddef>
#include <string>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "db/connection.h"

namespace qb {

inline constexpr std::size_t kRunRowCap = 200;
inline constexpr std::size_t kExportRowCap = 500000;
// The longest SQL text that is run for the user or an AI provider, in bytes.
inline constexpr std::size_t kMaxSqlBytes = 20000;
inline constexpr const char* kQueryTooLong = "Query is too long.";

// A QueryResult: the row form, or for a statement the no-result form. The
// rows stop at the last whole row that keeps the reply within
// `max_reply_bytes`; the result then says `truncated`.
Result<Json> run_sql(DbConnection& connection, const std::string& text, bool edit_mode, bool for_export,
                     std::size_t max_reply_bytes = kMaxReplyBytes);

// The ES|QL query that would be posted (trimmed, trailing semicolons
// removed), or the refusal text.
Result<std::string> esql_checked_query(const std::string& text);
// The QueryResult of an ES|QL reply, at most `row_cap` rows and no more
// than fit a reply of `max_reply_bytes`.
Json esql_query_result(const Json& reply, std::size_t row_cap, const std::string& query, double elapsed_ms,
                       std::size_t max_reply_bytes = kMaxReplyBytes);

// The body of sql_run on the active connection, whose lock the caller
// holds: the envelope.
Json handle_sql_run(DbConnection& connection, const std::string& sql, bool edit_mode,
                    std::size_t max_reply_bytes = kMaxReplyBytes);
// The body of sql_export on the active connection, whose lock the caller
// holds: the envelope as JSON text, written as the values are read. A reply
// that would grow past `max_reply_bytes` ends at its last whole value and
// says `truncated`.
Result<JsonText> handle_sql_export(DbConnection& connection, const std::string& sql,
                                   std::size_t max_reply_bytes = kMaxReplyBytes);

}  // namespace qb
