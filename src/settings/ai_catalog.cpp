/*
 * Parses a built-in JSON document into a list of AI providers and applies it to the user's
 * settings and base URLs. The text is read once, through read_provider and read_provider_field,
 * and provider_catalog keeps the result while the program runs; lookups, defaults and URL rules
 * draw on that one list. normalize_ai_settings completes the settings, and resolve_base_url turns
 * one provider's values into an address or an error message. Both also work with an empty list,
 * where find_provider returns null.
 */
#include "settings/ai_catalog.h"

#include <array>
#include <cstddef>

#include "common/text.h"

namespace qb {
namespace {

// The catalogue document as it ships inside the program. Entries list every
// field in declaration order; the openai base must stay equal to
// kOpenAiDefaultBaseUrl.
constexpr const char* kCatalogDocument = R"json({
  "providers": [
    {"id": "openai", "label": "OpenAI", "protocol": "openai",
     "default_base_url": "https://api.openai.com/v1", "default_model": "gpt-4o-mini",
     "signup_url": "https://platform.openai.com/api-keys",
     "needs_product_id": false, "allows_empty_key": false, "temperature": 0.2, "connector_hint": "openai"},
    {"id": "xai", "label": "xAI (Grok)", "protocol": "openai",
     "default_base_url": "https://api.x.ai/v1", "default_model": "grok-3-mini",
     "signup_url": "https://console.x.ai",
     "needs_product_id": false, "allows_empty_key": false, "temperature": 0.2, "connector_hint": null},
    {"id": "anthropic", "label": "Anthropic (Claude)", "protocol": "anthropic",
     "default_base_url": "https://api.anthropic.com", "default_model": "claude-sonnet-4-5",
     "signup_url": "https://console.anthropic.com/settings/keys",
     "needs_product_id": false, "allows_empty_key": false, "temperature": null, "connector_hint": "anthropic"},
    {"id": "google", "label": "Google (Gemini)", "protocol": "openai",
     "default_base_url": "https://generativelanguage.googleapis.com/v1beta/openai", "default_model": "gemini-2.0-flash",
     "signup_url": "https://aistudio.google.com/app/apikey",
     "needs_product_id": false, "allows_empty_key": false, "temperature": 0.2, "connector_hint": "google"},
    {"id": "moonshot", "label": "Moonshot (Kimi)", "protocol": "openai",
     "default_base_url": "https://api.moonshot.ai/v1", "default_model": "moonshot-v1-auto",
     "signup_url": "https://platform.moonshot.ai",
     "needs_product_id": false, "allows_empty_key": false, "temperature": 1, "connector_hint": null},
    {"id": "deepseek", "label": "DeepSeek", "protocol": "openai",
     "default_base_url": "https://api.deepseek.com", "default_model": "deepseek-chat",
     "signup_url": "https://platform.deepseek.com",
     "needs_product_id": false, "allows_empty_key": false, "temperature": 1, "connector_hint": null},
    {"id": "zai", "label": "Z.ai", "protocol": "openai",
     "default_base_url": "https://api.z.ai/api/paas/v4", "default_model": "glm-4.5-flash",
     "signup_url": "https://z.ai",
     "needs_product_id": false, "allows_empty_key": false, "temperature": 1, "connector_hint": null},
    {"id": "infomaniak", "label": "Infomaniak", "protocol": "openai",
     "default_base_url": "https://api.infomaniak.com/2/ai/{product_id}/openai/v1", "default_model": "qwen3",
     "signup_url": "https://www.infomaniak.com/en/hosting/ai-tools",
     "needs_product_id": true, "allows_empty_key": false, "temperature": 0.2, "connector_hint": null},
    {"id": "local", "label": "Local (Ollama)", "protocol": "openai",
     "default_base_url": "http://127.0.0.1:11434/v1", "default_model": "llama3.2",
     "signup_url": "https://ollama.com",
     "needs_product_id": false, "allows_empty_key": true, "temperature": 0.2, "connector_hint": null},
    {"id": "custom", "label": "Custom", "protocol": "openai",
     "default_base_url": "", "default_model": "",
     "signup_url": "",
     "needs_product_id": false, "allows_empty_key": true, "temperature": 0.2, "connector_hint": null}
  ]
})json";

// Counts from the front of kFieldNames: id to default_model must be present, while the last five
// may be missing and then keep the value ProviderMeta starts with.
constexpr std::size_t kRequiredFieldCount = 5;
// The order is a contract: a name's position here is the index that read_provider_field switches
// on, and also the position in an entry written as an array. Moving a name alone would put values
// into the wrong fields.
constexpr std::array<const char*, 10> kFieldNames = {
    "id", "label", "protocol", "default_base_url", "default_model",
    "signup_url", "needs_product_id", "allows_empty_key", "temperature", "connector_hint"};
constexpr std::string_view kPlaceholder = "{product_id}";

// Reads one field by its position in declaration order. The get<> calls throw
// on a wrong type, which the caller turns into an empty catalogue.
void read_provider_field(std::size_t index, const Json& value, ProviderMeta& meta) {
  switch (index) {
    case 0: meta.id = value.get<std::string>(); break;
    case 1: meta.label = value.get<std::string>(); break;
    case 2: meta.protocol = value.get<std::string>(); break;
    case 3: meta.default_base_url = value.get<std::string>(); break;
    case 4: meta.default_model = value.get<std::string>(); break;
    case 5: meta.signup_url = value.get<std::string>(); break;
    case 6: meta.needs_product_id = value.get<bool>(); break;
    case 7: meta.allows_empty_key = value.get<bool>(); break;
    case 8:
      // Checked by hand because the assignment below skips non-numbers: without the throw, a
      // temperature given as text would pass as unset. Null is allowed and sets nothing.
      if (!value.is_null() && !value.is_number()) throw Json::type_error::create(302, "temperature", &value);
      if (value.is_number()) meta.temperature = value.get<double>();
      break;
    case 9:
      if (!value.is_null()) meta.connector_hint = value.get<std::string>();
      break;
  }
}

// Accepts two forms of an entry. An array is read by position and needs 5 to 10 values, so seven
// values set id to needs_product_id; an object is read by name, with unknown keys ignored. A value
// that is neither finds no member and so fails on the missing id.
ProviderMeta read_provider(const Json& value) {
  ProviderMeta meta;
  if (value.is_array()) {
    if (value.size() < kRequiredFieldCount || value.size() > kFieldNames.size()) {
      throw Json::other_error::create(501, "provider has a wrong number of fields", &value);
    }
    for (std::size_t index = 0; index < value.size(); ++index) read_provider_field(index, value[index], meta);
    return meta;
  }
  for (std::size_t index = 0; index < kFieldNames.size(); ++index) {
    auto member = value.find(kFieldNames[index]);
    if (member != value.end()) {
      read_provider_field(index, *member, meta);
    } else if (index < kRequiredFieldCount) {
      throw Json::other_error::create(501, "provider misses a required field", &value);
    }
  }
  return meta;
}

std::vector<ProviderMeta> parse_provider_catalog() {
  try {
    Json document = Json::parse(kCatalogDocument);
    // The list may be the "providers" member or the sole element of an outer array, in line with
    // the positional form read_provider accepts. `list` refers into `document`, which must outlive
    // the loop.
    const Json& list = document.is_array() && document.size() == 1 ? document[0] : document.at("providers");
    std::vector<ProviderMeta> providers;
    // One bad entry discards all providers, because its exception leaves the loop and ends in the
    // catch.
    for (const Json& entry : list) providers.push_back(read_provider(entry));
    return providers;
  } catch (const Json::exception&) {
    // A broken document leaves the program running without providers.
    return {};
  }
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty match would be found forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// With the ID " 12345 " the path /2/ai/{product_id}/openai/v1 becomes /2/ai/12345/openai/v1. The
// ID is required even if the base has no placeholder. Its characters are checked before the
// replacement, so a slash or question mark in it cannot change the structure of the address.
Result<std::string> substitute_product_id(std::string base, const std::string& product_id) {
  std::string trimmed = trim(product_id);
  if (trimmed.empty()) return fail("Infomaniak requires a Product ID (from your Infomaniak AI Tools product).");
  for (char ch : trimmed) {
    if (!is_product_id_char(ch)) return fail("Invalid Infomaniak product ID.");
  }
  replace_all(base, kPlaceholder, trimmed);
  return base;
}

}  // namespace

bool is_product_id_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
         ch == '-';
}

const std::vector<ProviderMeta>& provider_catalog() {
  // A function-local static is built exactly once, even when two threads
  // arrive together.
  static const std::vector<ProviderMeta> catalog = parse_provider_catalog();
  return catalog;
}

// Exact, case-sensitive match. The pointer stays valid while the program runs, because the
// catalogue is not changed after it is built.
const ProviderMeta* find_provider(const std::string& id) {
  for (const ProviderMeta& provider : provider_catalog()) {
    if (provider.id == id) return &provider;
  }
  return nullptr;
}

Json provider_meta_to_json(const ProviderMeta& provider) {
  Json value = Json::object();
  value["id"] = provider.id;
  value["label"] = provider.label;
  value["protocol"] = provider.protocol;
  value["default_base_url"] = provider.default_base_url;
  value["default_model"] = provider.default_model;
  value["signup_url"] = provider.signup_url;
  value["needs_product_id"] = provider.needs_product_id;
  value["allows_empty_key"] = provider.allows_empty_key;
  value["temperature"] = provider.temperature ? Json(*provider.temperature) : Json(nullptr);
  value["connector_hint"] = provider.connector_hint ? Json(*provider.connector_hint) : Json(nullptr);
  return value;
}

void fill_provider_defaults(std::map<std::string, AiProviderConfig>& providers) {
  for (const ProviderMeta& provider : provider_catalog()) {
    // An entry that already exists is left as it is, blank fields included; normalize_ai_settings
    // fills a blank model afterwards.
    if (providers.count(provider.id) != 0) continue;
    AiProviderConfig config;
    config.model = provider.default_model;
    // "local" and "custom" carry their base in the settings, where the user
    // edits it; the others leave it empty and so follow the catalogue.
    if (provider.id == "local" || provider.id == "custom") config.base_url = provider.default_base_url;
    providers.emplace(provider.id, std::move(config));
  }
}

// Missing entries are added first, so that with a loaded catalogue the fallback to openai finds
// its configuration. Running it again changes nothing.
void normalize_ai_settings(AiSettings& settings) {
  fill_provider_defaults(settings.providers);
  if (is_blank(settings.active_provider) || find_provider(settings.active_provider) == nullptr) {
    settings.active_provider = "openai";
  }
  for (auto& [id, config] : settings.providers) {
    if (!is_blank(config.model)) continue;
    const ProviderMeta* provider = find_provider(id);
    config.model = provider != nullptr ? provider->default_model : std::string();
  }
}

Result<std::string> resolve_base_url(const std::string& provider_id, const std::string& base_url,
                                     const std::string& product_id) {
  const ProviderMeta* provider = find_provider(provider_id);
  std::string base = trim(base_url);
  // A blank base means the catalogue default; an unknown provider falls back to the OpenAI
  // address.
  if (base.empty()) base = provider != nullptr ? provider->default_base_url : std::string(kOpenAiDefaultBaseUrl);

  // Comes before the placeholder check below, because here the placeholder is expected and gets
  // filled in.
  if (provider != nullptr && provider->needs_product_id) return substitute_product_id(std::move(base), product_id);

  // Catches a template base entered for a provider that takes no product ID, which would otherwise
  // be returned with the braces in it.
  if (base.find(kPlaceholder) != std::string::npos) {
    return fail("Base URL still contains {product_id} \u2014 set a Product ID.");
  }
  // Empty at this point means that both the setting and the catalogue default are empty.
  if (base.empty()) return fail("Set a Base URL for this provider.");
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone, so a base ending in /v1// is returned ending in /v1.
  return base;
}

}  // namespace qb
