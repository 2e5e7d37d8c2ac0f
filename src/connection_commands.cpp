/*
 * Answers the connection commands as long as there is no connection to work on: opening, reading
 * settings, deleting and marking a favorite fail with one shared message, while status, list and
 * disconnect give fixed replies that take nothing from AppState.
 */
#include "connection_commands.h"

namespace qb {
namespace {

Error not_built() { return fail("Connections are not available yet."); }

}  // namespace

Result<ConnectionConfig> connection_config_from_json(const Json&) { return not_built(); }
Result<OrderedJson> connection_connect(AppState&, const ConnectionConfig&, bool) { return not_built(); }
Result<OrderedJson> connection_connect_saved(AppState&, const std::string&) { return not_built(); }

OrderedJson connection_status(AppState&) {
  return OrderedJson{{"connected", false}, {"engine", ""},          {"database", ""},
                     {"path", ""},         {"edit_mode", false},    {"tour_pending", false},
                     {"ai_ready", false},  {"saved_queries", Json::array()}, {"import_note", nullptr}};
}
// Replies with the status object itself, so a caller reads both answers in the same form.
OrderedJson connection_disconnect(AppState& state) { return connection_status(state); }
OrderedJson connections_list(AppState&) { return OrderedJson::array(); }
Status connection_delete(AppState&, const std::string&) { return not_built(); }
Status connection_favorite(AppState&, const std::string&, bool) { return not_built(); }

}  // namespace qb
