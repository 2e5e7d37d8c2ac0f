// The built-in catalogue of AI providers and the rules that apply it to the
// user's AI settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "settings/ai_config.h"

namespace qb {

// The OpenAI API base: the openai entry's default, the base of a legacy AI
// section without one, and the fallback for ids outside the catalogue.
inline constexpr std::string_view kOpenAiDefaultBaseUrl = "https://api.openai.com/v1";

struct ProviderMeta {
  std::string id;
  std::string label;
  std::string protocol;
  std::string default_base_url;
  std::string default_model;
  std::string signup_url;
  bool needs_product_id = false;
  bool allows_empty_key = false;
  std::optional<double> temperature;
  std::optional<std::string> connector_hint;
};

// The ten providers in catalogue order, built once on first use.
const std::vector<ProviderMeta>& provider_catalog();
// The provider whose id equals the text exactly, or null.
const ProviderMeta* find_provider(const std::string& id);
Json provider_meta_to_json(const ProviderMeta& provider);

void fill_provider_defaults(std::map<std::string, AiProviderConfig>& providers);
void normalize_ai_settings(AiSettings& settings);
Result<std::string> resolve_base_url(const std::string& provider_id, const std::string& base_url,
                                     const std::string& product_id);
// A product id holds only ASCII letters, digits, '_' and '-'.
bool is_product_id_char(char ch);

}  // namespace qb
