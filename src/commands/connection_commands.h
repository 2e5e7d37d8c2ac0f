// The host commands that open, save, list and close database connections,
// and the connection status they all answer with.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "db/connection.h"
#include "state/app_state.h"

namespace qb {

// Reads a ConnectionConfig sent by the page; fails with the JSON reader's
// message.
Result<ConnectionConfig> connection_config_from_json(const Json& value);

// Each answers the JSON value of its reply (ConnectionStatus, a list of
// ConnectionSummary, or null) or the rejection text.
Result<OrderedJson> connection_connect(AppState& state, const ConnectionConfig& config, bool save);
Result<OrderedJson> connection_connect_saved(AppState& state, const std::string& id);
OrderedJson connection_status(AppState& state);
OrderedJson connection_disconnect(AppState& state);
OrderedJson connections_list(AppState& state);
Status connection_delete(AppState& state, const std::string& id);
Status connection_favorite(AppState& state, const std::string& id, bool favorite);

}  // namespace qb
