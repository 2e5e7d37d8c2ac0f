// The host commands for the AI settings: the page reads the settings view and
// sends the edited fields of one provider back, key included.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace qb {

// The argument `settings` of ai_settings_set.
struct AiSettingsUpdate {
  std::string active_provider;
  std::string model;
  std::string base_url;
  std::string product_id;
  std::optional<std::string> api_key;
  bool clear_key = false;
};

// Reads an object, or an array of one to six values in field order; fails
// with the JSON reader's message.
Result<AiSettingsUpdate> ai_settings_update_from_json(const Json& value);

Json ai_settings_get(AppState& state);
Result<bool> ai_settings_set(AppState& state, const AiSettingsUpdate& update);

}  // namespace qb
