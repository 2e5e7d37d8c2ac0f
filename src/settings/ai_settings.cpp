/*
 * Builds the page's view of the AI settings, looks up and stores provider keys, and decides
 * whether the active provider can be asked. Models, base URLs and product ids come from the
 * settings passed in, while keys go through the credential store under an account made from the
 * provider id. The view walks the provider catalogue and ends with the same readiness check that
 * callers can also ask for alone.
 */
#include "settings/ai_settings.h"

#include "common/text.h"
#include "settings/ai_catalog.h"
#include "settings/credential_store.h"

namespace qb {
namespace {

Json provider_view(const ProviderMeta& provider, const AiProviderConfig& stored) {
  const bool has_key = has_ai_key(provider.id);
  std::string hint;
  if (has_key) {
    for (int i = 0; i < 4; ++i) hint += kKeyHintBullet;
  }
  return Json{{"model", is_blank(stored.model) ? provider.default_model : stored.model},
              {"base_url", stored.base_url},
              {"product_id", stored.product_id},
              {"has_key", has_key},
              {"key_hint", hint}};
}

}  // namespace

std::string ai_key_account(const std::string& provider_id) { return "ai-" + provider_id; }

bool has_ai_key(const std::string& provider_id) {
  auto key = secret_get(ai_key_account(provider_id));
  // A failed lookup counts as no key, so an unreachable keyring reads the same as a missing entry.
  return key.ok() && !is_blank(*key);
}

Status set_ai_key(const std::string& provider_id, const std::string& key) {
  return secret_set(ai_key_account(provider_id), key);
}

AiProviderConfig active_provider_config(const AiSettings& settings) {
  auto entry = settings.providers.find(settings.active_provider);
  if (entry == settings.providers.end()) return AiProviderConfig{};
  return entry->second;
}

bool is_ai_ready(const AiSettings& settings) {
  const AiProviderConfig config = active_provider_config(settings);
  if (is_blank(config.model)) return false;
  const ProviderMeta* provider = find_provider(settings.active_provider);
  // A provider that may go without a key is ready once its base URL resolves; the credential store
  // is not asked.
  if (provider && provider->allows_empty_key) {
    return resolve_base_url(settings.active_provider, config.base_url, config.product_id).ok();
  }
  if (provider && provider->needs_product_id && is_blank(config.product_id)) return false;
  return has_ai_key(settings.active_provider);
}

std::string sanitize_product_id(std::string_view text, std::size_t limit) {
  std::string kept;
  for (char c : text) {
    // The limit counts kept characters, not input: "a b-c" with a limit of 3 gives "ab-".
    if (kept.size() >= limit) break;
    if (is_product_id_char(c)) kept += c;
  }
  return kept;
}

Json ai_settings_view(const AiSettings& settings) {
  Json providers = Json::object();
  Json catalog = Json::array();
  for (const ProviderMeta& provider : provider_catalog()) {
    // A stored id outside the catalogue gets no view, and a catalogue provider with no stored
    // entry is shown from an empty config.
    auto stored = settings.providers.find(provider.id);
    providers[provider.id] =
        provider_view(provider, stored == settings.providers.end() ? AiProviderConfig{} : stored->second);
    catalog.push_back(provider_meta_to_json(provider));
  }
  return Json{{"active_provider", settings.active_provider},
              {"catalog", catalog},
              {"providers", providers},
              {"ready", is_ai_ready(settings)}};
}

}  // namespace qb
