// The ai_chat action: one assistant turn about the connected database. The
// page sends the whole conversation; the host bounds it, describes the
// database in a short context, asks the active AI provider, runs the one
// statement it proposes read-only, and on a failed run shows the provider
// the error and asks again, at most three times. Nothing of a call is kept.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "state/app_state.h"

namespace qb {

// The {role, content} entries of the page's history worth sending: a role of
// exactly "user", "assistant" or "system" and a text content that is not
// blank, cut to 8000 characters; the newest 40 of them, in order.
std::vector<Json> sanitize_history(const Json& entries);
// The text `name` of each entry, at most 40.
std::vector<std::string> ai_table_names(const Json& tables);
// The text `field` of each entry.
std::vector<std::string> ai_column_names(const Json& columns);

// An envelope with an AiChatAnswer {reply, result, sql, steps_sql}, or a
// handled failure; an error text rejects the command.
// The result's rows stop at the last whole row within `max_reply_bytes`.
Result<Json> handle_ai_chat(AppState& state, const Json& params, std::size_t max_reply_bytes = kMaxReplyBytes);

}  // namespace qb
