// The two display preferences the page keeps on the host: the colour theme
// and the display language. An empty stored value means "follow the system"
// and "choose automatically"; the replies say "system" and "auto" for it.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace qb {

// The stored form of a theme choice ("", "light" or "dark"), or no value
// when the choice is not one of the known words.
std::optional<std::string> normalize_theme(const std::string& theme);
// The stored form of a locale choice, or no value when it is not allowed.
std::optional<std::string> normalize_locale(const std::string& locale);

// Each answers a PreferenceReply {"preference": text}.
OrderedJson theme_get(AppState& state);
Result<OrderedJson> theme_set(AppState& state, const std::string& theme);
OrderedJson locale_get(AppState& state);
Result<OrderedJson> locale_set(AppState& state, const std::string& locale);

}  // namespace qb
