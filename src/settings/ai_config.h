// The AI section of the settings file as plain records: the active provider
// and, per provider, what the user chose. The store reads and writes them;
// the provider catalogue fills and checks them without knowing the file.
#pragma once

#include <map>
#include <string>

namespace qb {

struct AiProviderConfig {
  std::string model;
  std::string base_url;
  std::string product_id;
};

struct AiSettings {
  std::string active_provider = "openai";
  std::map<std::string, AiProviderConfig> providers;
};

}  // namespace qb
