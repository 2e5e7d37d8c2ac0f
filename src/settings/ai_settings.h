// The AI settings the user edits: which provider is active, and per provider
// a model, a base URL and a product id (kept in config.json) and an API key
// (kept only in the credential store, never in a file or a reply). The host
// commands that read and change them are in commands/ai_settings_commands.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "settings/ai_config.h"

namespace qb {

// The credential-store account of a provider's key: "ai-" and the id.
std::string ai_key_account(const std::string& provider_id);
bool has_ai_key(const std::string& provider_id);
Status set_ai_key(const std::string& provider_id, const std::string& key);

// A key travels in a request header, where a line break would start a
// header of its own: a key with a control character is neither stored nor
// sent.
inline constexpr const char* kAiKeyControlRefusal =
    "The API key must not contain line breaks or other control characters. Paste the key alone.";

AiProviderConfig active_provider_config(const AiSettings& settings);
// Whether the active provider can be asked. Reads the credential store but
// takes no lock: callers hold the store lock for `settings`.
bool is_ai_ready(const AiSettings& settings);
// Keeps ASCII letters, digits, "_" and "-", at most `limit` of them.
std::string sanitize_product_id(std::string_view text, std::size_t limit);

// The key_hint of a provider with a stored key is four of these; the page
// may send that mask back as the key, which then keeps the stored one.
inline constexpr const char* kKeyHintBullet = "\u2022";

// The AiSettingsView of the page (keys sorted); takes no lock.
Json ai_settings_view(const AiSettings& settings);

}  // namespace qb
