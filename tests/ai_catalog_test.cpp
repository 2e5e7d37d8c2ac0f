/*
 * Checks the provider catalogue and the functions that build on it: lookup by id, the JSON form,
 * filling in missing entries, normalising settings and resolving base URLs. The catalogue is one
 * shared table, which the tests read by reference or through pointers into it. The functions that
 * change settings work on maps built inside each test, so the tests share no state that they
 * modify and can run in any order. The later tests trace the fallback rules from blank, padded or
 * unknown input to the value that is finally used.
 */
#include "settings/ai_catalog.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/bounded_wait.h"

namespace qb {
namespace {

// The ids are compared as an ordered list, so moving a provider fails as surely as removing one.
// Only the loopback provider and the one without a default address are exempt from the https rule.
TEST(AiCatalog, HoldsTheTenProvidersInOrder) {
  std::vector<std::string> ids;
  for (const ProviderMeta& provider : provider_catalog()) ids.push_back(provider.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "xai", "anthropic", "google", "moonshot", "deepseek", "zai",
                                           "infomaniak", "local", "custom"}));
  for (const ProviderMeta& provider : provider_catalog()) {
    SCOPED_TRACE(provider.id);
    const std::string& base = provider.default_base_url;
    if (provider.id == "local") {
      EXPECT_EQ(base, "http://127.0.0.1:11434/v1");
    } else if (provider.id == "custom") {
      EXPECT_EQ(base, "");
    } else {
      // Searching backwards from position 0 can only match at the very start, which makes this a
      // prefix check.
      EXPECT_EQ(base.rfind("https://", 0), 0u);
    }
  }
  EXPECT_EQ(find_provider("openai")->default_base_url, kOpenAiDefaultBaseUrl);
}

TEST(AiCatalog, KeepsEachProvidersFlagsAndValues) {
  const ProviderMeta* anthropic = find_provider("anthropic");
  ASSERT_NE(anthropic, nullptr);
  EXPECT_EQ(anthropic->protocol, "anthropic");
  EXPECT_FALSE(anthropic->temperature.has_value());
  EXPECT_EQ(anthropic->connector_hint, "anthropic");
  // An empty optional is unequal to 1.0, so this covers both presence and value.
  EXPECT_EQ(find_provider("moonshot")->temperature, 1.0);
  EXPECT_TRUE(find_provider("infomaniak")->needs_product_id);
  EXPECT_TRUE(find_provider("local")->allows_empty_key);
  EXPECT_FALSE(find_provider("xai")->connector_hint.has_value());
  EXPECT_EQ(find_provider("zai")->label, "Z.ai");
  // Lookup is exact: neither letter case nor a leading space is forgiven. Normalising the active
  // provider below is what copes with such input.
  EXPECT_EQ(find_provider("OpenAI"), nullptr);
  EXPECT_EQ(find_provider(" openai"), nullptr);
}

TEST(AiCatalog, WritesAllTenKeysWithNulls) {
  Json value = provider_meta_to_json(*find_provider("xai"));
  // The count includes keys whose value is null, so an unset optional must be written as null and
  // not left out.
  EXPECT_EQ(value.size(), 10u);
  EXPECT_TRUE(value.at("connector_hint").is_null());
  EXPECT_EQ(value.at("temperature"), 0.2);
  EXPECT_TRUE(provider_meta_to_json(*find_provider("anthropic")).at("temperature").is_null());
}

TEST(AiCatalog, IsBuiltOnceAcrossThreads) {
  // The async policy gives each call a thread of its own; a deferred call would run on the thread
  // that waits for it. Addresses are compared, not contents, to show that both threads got the
  // same object.
  auto first = std::async(std::launch::async, [] { return &provider_catalog(); });
  auto second = std::async(std::launch::async, [] { return &provider_catalog(); });
  EXPECT_EQ(test::finished(first, "the first thread's catalogue"), test::finished(second, "the second thread's catalogue"));
}

TEST(AiCatalog, FillsDefaultsOnlyWhereMissing) {
  std::map<std::string, AiProviderConfig> providers;
  providers["openai"] = AiProviderConfig{"", "https://proxy.example/v1", ""};
  providers["elsewhere"] = AiProviderConfig{"m", "", ""};
  fill_provider_defaults(providers);
  // Ten catalogue ids plus "elsewhere" make 11; "openai" was there already. The size comes before
  // the lookups because operator[] adds a missing key.
  EXPECT_EQ(providers.size(), 11u);
  EXPECT_EQ(providers["openai"].model, "");  // An existing entry stays as it is.
  EXPECT_EQ(providers["openai"].base_url, "https://proxy.example/v1");
  EXPECT_EQ(providers["local"].model, "llama3.2");
  EXPECT_EQ(providers["local"].base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(providers["custom"].model, "");
  EXPECT_EQ(providers["custom"].base_url, "");
  // A filled entry leaves the base URL blank even though the catalogue has an address for this
  // provider; the loopback provider above gets its address written out.
  EXPECT_EQ(providers["xai"].base_url, "");
  EXPECT_EQ(providers["elsewhere"].model, "m");
}

TEST(AiCatalog, NormalizesModelsAndActiveProvider) {
  AiSettings settings;
  settings.providers["openai"] = AiProviderConfig{"", "", ""};
  settings.providers["deepseek"] = AiProviderConfig{" \t", "", ""};
  settings.providers["unknown"] = AiProviderConfig{"  ", "x", ""};
  // A blank model becomes the catalogue's default, and for an id outside the catalogue it becomes
  // empty, with the base URL kept.
  normalize_ai_settings(settings);
  EXPECT_EQ(settings.providers["openai"].model, "gpt-4o-mini");
  EXPECT_EQ(settings.providers["deepseek"].model, "deepseek-chat");
  EXPECT_EQ(settings.providers["unknown"].model, "");
  EXPECT_EQ(settings.providers["unknown"].base_url, "x");
  EXPECT_EQ(settings.providers.size(), 11u);

  struct Case {
    std::string given;
    std::string expected;
  };
  // Input that is not exactly a catalogue id ends as "openai", whether padded, differently cased,
  // blank or unknown; "deepseek" shows that a valid choice survives.
  for (const Case& item : {Case{" openai", "openai"}, Case{"OpenAI", "openai"}, Case{"", "openai"},
                           Case{"   ", "openai"}, Case{"nope", "openai"}, Case{"deepseek", "deepseek"}}) {
    AiSettings one;
    one.active_provider = item.given;
    normalize_ai_settings(one);
    EXPECT_EQ(one.active_provider, item.expected) << "given '" << item.given << "'";
  }
}

TEST(AiCatalog, ResolvesBaseUrls) {
  struct Case {
    std::string provider, base_url, product_id;
    bool ok;
    std::string expected;  // The URL, or the failure text.
  };
  const std::string infomaniak = "https://api.infomaniak.com/2/ai/{product_id}/openai/v1";
  // A blank URL falls back to the default before trailing slashes go, so "/" resolves to an empty
  // string with success while a blank "custom" fails. The placeholder is filled for "infomaniak"
  // only, which is why "custom" fails even with product ID "42". A product ID is trimmed first and
  // then checked: " 1234 " passes, "12 34" does not. An "infomaniak" URL keeps its trailing slash.
  const std::vector<Case> cases = {
      {"openai", "", "", true, "https://api.openai.com/v1"},
      {"openai", "  https://proxy.example/v1/ ", "", true, "https://proxy.example/v1"},
      {"openai", "https://proxy.example/v1///", "", true, "https://proxy.example/v1"},
      {"anthropic", "", "", true, "https://api.anthropic.com"},
      {"custom", "", "", false, "Set a Base URL for this provider."},
      {"custom", "   ", "", false, "Set a Base URL for this provider."},
      {"custom", "https://x/{product_id}", "42", false, "Base URL still contains {product_id} \u2014 set a Product ID."},
      {"openai", "/", "", true, ""},
      {"not-listed", "", "", true, "https://api.openai.com/v1"},
      {"infomaniak", "", "", false, "Infomaniak requires a Product ID (from your Infomaniak AI Tools product)."},
      {"infomaniak", "", "  \t", false, "Infomaniak requires a Product ID (from your Infomaniak AI Tools product)."},
      {"infomaniak", "", "12 34", false, "Invalid Infomaniak product ID."},
      {"infomaniak", "", "12/34", false, "Invalid Infomaniak product ID."},
      {"infomaniak", "", "\u00e9t\u00e9", false, "Invalid Infomaniak product ID."},
      {"infomaniak", "", " 1234 ", true, "https://api.infomaniak.com/2/ai/1234/openai/v1"},
      {"infomaniak", "", "Ab_9-z", true, "https://api.infomaniak.com/2/ai/Ab_9-z/openai/v1"},
      {"infomaniak", "https://h/{product_id}/x/{product_id}/", "7", true, "https://h/7/x/7/"},
      {"infomaniak", "https://h/fixed/", "7", true, "https://h/fixed/"},
  };
  EXPECT_EQ(find_provider("infomaniak")->default_base_url, infomaniak);
  for (const Case& item : cases) {
    Result<std::string> resolved = resolve_base_url(item.provider, item.base_url, item.product_id);
    SCOPED_TRACE(item.provider + " '" + item.base_url + "' '" + item.product_id + "'");
    // This must be fatal, because the next line reads either the value or the error depending on
    // the expected outcome.
    ASSERT_EQ(resolved.ok(), item.ok) << (resolved ? *resolved : resolved.error());
    EXPECT_EQ(item.ok ? *resolved : resolved.error(), item.expected);
  }
}

}  // namespace
}  // namespace qb
