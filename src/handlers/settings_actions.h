// The actions whose bodies belong to the transport itself: the distinct
// values of a column for the guided pickers, Edit-Mode, the saved queries
// and the tour flag.
#pragma once

#include <cstddef>

#include "common/json.h"
#include "common/result.h"
#include "settings/store.h"
#include "state/app_state.h"

namespace qb {

// A saved query as it travels inside a reply (keys in sorted order).
Json saved_query_json(const SavedQuery& query);

Result<Json> column_values_action(AppState& state, const Json& params);
// column_values_action with the reply's cap given: the values stop at the
// last whole row within `max_reply_bytes` and the reply says `truncated`.
Result<Json> column_values(AppState& state, const Json& params, std::size_t max_reply_bytes);
Result<Json> edit_mode_set_action(AppState& state, const Json& params);
Result<Json> saved_list_action(AppState& state, const Json& params);
Result<Json> saved_save_action(AppState& state, const Json& params);
Result<Json> saved_delete_action(AppState& state, const Json& params);
Result<Json> tour_dismiss_action(AppState& state, const Json& params);

}  // namespace qb
