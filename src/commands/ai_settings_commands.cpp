/*
 * Reads and changes the AI provider settings. A JSON object or positional array first becomes an
 * AiSettingsUpdate; ai_settings_set checks its provider and key before changing anything, then
 * edits and saves the store under store_mutex, and afterwards applies the key rule. The key goes
 * to the credential store and is not copied into the provider's settings entry.
 */
#include "commands/ai_settings_commands.h"

#include <mutex>

#include "commands/command_args.h"
#include "common/text.h"
#include "settings/ai_catalog.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"
#include "settings/store.h"

namespace qb {
namespace {

constexpr std::size_t kMaxModelChars = 120;
constexpr std::size_t kMaxBaseUrlChars = 300;
constexpr std::size_t kMaxProductIdChars = 64;
constexpr const char* kUpdateRecord = "struct AiSettingsUpdate";

// The mask that key_hint shows; the page may send it back unchanged.
bool is_only_bullets(const std::string& text) {
  const std::string bullet = kKeyHintBullet;
  // The mask must be whole bullets, counted in bytes: if a bullet takes three bytes, a text of
  // seven is rejected at once.
  if (text.empty() || text.size() % bullet.size() != 0) return false;
  for (std::size_t pos = 0; pos < text.size(); pos += bullet.size()) {
    if (text.compare(pos, bullet.size(), bullet) != 0) return false;
  }
  return true;
}

Status read_text_field(const Json& value, std::string& out) {
  if (!value.is_string()) return fail(json_type_error(value, "a string"));
  out = value.get<std::string>();
  return {};
}

// Null and an absent field both leave the optional empty, which apply_key_rule reads as "keep the
// stored key".
Status read_key_field(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return fail(json_type_error(value, "a string"));
  out = value.get<std::string>();
  return {};
}

Status read_bool_field(const Json& value, bool& out) {
  if (!value.is_boolean()) return fail(json_type_error(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

// Reads the field at position `index` (declaration order) from `value`.
Status read_field(std::size_t index, const Json& value, AiSettingsUpdate& update) {
  // The indexes are positions in kFieldNames, and the default branch stands for clear_key at
  // position 5.
  switch (index) {
    case 0:
      return read_text_field(value, update.active_provider);
    case 1:
      return read_text_field(value, update.model);
    case 2:
      return read_text_field(value, update.base_url);
    case 3:
      return read_text_field(value, update.product_id);
    case 4:
      return read_key_field(value, update.api_key);
    default:
      return read_bool_field(value, update.clear_key);
  }
}

// The order matters twice: it ties names to the cases of read_field and gives the positions of the
// array form. A name added without its own case would be read as clear_key.
constexpr const char* kFieldNames[] = {"active_provider", "model", "base_url", "product_id", "api_key", "clear_key"};
constexpr std::size_t kFieldCount = std::size(kFieldNames);

// Like every record reader of the host: the members are read in key order,
// the first bad value is the one reported, and only then is a missing
// `active_provider` named.
Result<AiSettingsUpdate> update_from_object(const Json& value) {
  AiSettingsUpdate update;
  for (const auto& [key, member] : value.items()) {
    for (std::size_t index = 0; index < kFieldCount; ++index) {
      // Keys that match no name are ignored. A failed read returns from the whole function.
      if (key == kFieldNames[index]) QB_TRY_STATUS(read_field(index, member, update));
    }
  }
  if (!value.contains("active_provider")) return fail("missing field `active_provider`");
  return update;
}

// Elements are assigned by position, and a shorter array is accepted: two elements set
// active_provider and model, the rest keep their defaults. Seven elements fail.
Result<AiSettingsUpdate> update_from_array(const Json& value) {
  if (value.empty()) {
    return fail("invalid length 0, expected " + std::string(kUpdateRecord) + " with 6 elements");
  }
  if (value.size() > kFieldCount) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  }
  AiSettingsUpdate update;
  for (std::size_t index = 0; index < value.size(); ++index) {
    QB_TRY_STATUS(read_field(index, value[index], update));
  }
  return update;
}

// Applies the edited fields to the provider's stored entry (steps 4 to 7).
void apply_update(AiSettings& settings, const std::string& id, const AiSettingsUpdate& update) {
  settings.active_provider = id;
  // Indexing creates the entry when this provider has none yet.
  AiProviderConfig& entry = settings.providers[id];
  const std::string model = trim(update.model);
  // A blank model keeps the stored one, whereas a blank base URL or product id below overwrites
  // what was stored.
  if (!model.empty()) entry.model = truncate_chars(model, kMaxModelChars);
  entry.base_url = truncate_chars(trim(update.base_url), kMaxBaseUrlChars);
  entry.product_id = sanitize_product_id(trim(update.product_id), kMaxProductIdChars);
  // Runs last so that it sees the new values.
  normalize_ai_settings(settings);
}

// The key rule: clear_key deletes; a real new key replaces; an empty key or
// the bullet mask keeps what is stored.
Status apply_key_rule(const std::string& id, const AiSettingsUpdate& update) {
  // Tested first, so clear_key wins when the same update also carries a key.
  if (update.clear_key) return secret_set(ai_key_account(id), "");
  if (!update.api_key) return {};
  const std::string key = trim(*update.api_key);
  if (key.empty() || is_only_bullets(key)) return {};
  return set_ai_key(id, key);
}

// Mirrors the conditions and trimming of apply_key_rule, but runs before the store is touched, so
// a refused key leaves the settings unchanged.
Status check_new_key(const AiSettingsUpdate& update) {
  if (update.clear_key || !update.api_key) return {};
  if (holds_control_character(trim(*update.api_key))) return fail(kAiKeyControlRefusal);
  return {};
}

}  // namespace

Result<AiSettingsUpdate> ai_settings_update_from_json(const Json& value) {
  if (value.is_object()) return update_from_object(value);
  if (value.is_array()) return update_from_array(value);
  return fail(json_type_error(value, kUpdateRecord));
}

Json ai_settings_get(AppState& state) {
  // Held until the view is built, so a concurrent ai_settings_set cannot change the settings
  // midway.
  std::lock_guard lock(state.store_mutex);
  return ai_settings_view(state.store.ai);
}

Result<bool> ai_settings_set(AppState& state, const AiSettingsUpdate& update) {
  const std::string id = trim(update.active_provider);
  // An unknown id must stop here, because apply_update would otherwise create an entry for it.
  if (!find_provider(id)) return fail("Unknown AI provider.");
  QB_TRY_STATUS(check_new_key(update));
  {
    // The inner scope releases the mutex before the credential store is called and before it is
    // locked again below.
    std::lock_guard lock(state.store_mutex);
    apply_update(state.store.ai, id, update);
    QB_TRY_STATUS(save_store(state.store));
  }
  // Runs only once the settings are saved; an error here is returned with those settings already
  // stored.
  QB_TRY_STATUS(apply_key_rule(id, update));
  std::lock_guard lock(state.store_mutex);
  // Readiness is asked after settings and key are written. Another thread may have updated the
  // store between the two locks, so this describes its state now.
  return is_ai_ready(state.store.ai);
}

}  // namespace qb
