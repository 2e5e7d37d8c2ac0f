// The actions whose bodies belong to the transport itself: the distinct
// values of a column for the guided pickers, Edit-Mode, the saved queries
// and the tour flag.
#pragma once

#include <cstddef>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "db/connection.h"
#include "settings/store.h"
#include "state/app_state.h"

namespace qb {

// A saved query as it travels inside a reply (keys in sorted order).
Json saved_query_json(const SavedQuery& query);

// The distinct values of a column on the active connection, whose lock the
// caller holds; null when none is active, which is refused once the
// parameters are read. With Edit-Mode off they are read within the
// read-only backstop. The values stop at the last whole row within
// `max_reply_bytes` and the reply says `truncated`.
Result<Json> column_values(DbConnection* connection, const Json& params, bool edit_mode,
                           std::size_t max_reply_bytes = kMaxReplyBytes);
Result<Json> edit_mode_set_action(AppState& state, const Json& params);
Result<Json> saved_list_action(AppState& state, const Json& params);
Result<Json> saved_save_action(AppState& state, const Json& params);
Result<Json> saved_delete_action(AppState& state, const Json& params);
Result<Json> tour_dismiss_action(AppState& state, const Json& params);

}  // namespace qb
