// AI settings: the view the page gets, the edits of ai_settings_set, the key
// rule and readiness per kind of provider. The keys live in the credential
// store only, so every scenario that reads or writes keys runs in one test,
// in order, and cleans the keys it touches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/ai_settings_commands.h"
#include "lib.h"
#include "settings/ai_catalog.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"
#include "support/config_home.h"
#include "support/fresh_state.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;

const char* const kBullets = "\u2022\u2022\u2022\u2022";

AiSettingsUpdate update_for(const std::string& provider) {
  AiSettingsUpdate update;
  update.active_provider = provider;
  return update;
}

std::string stored_key(const std::string& provider) {
  auto key = secret_get(ai_key_account(provider));
  EXPECT_TRUE(key.ok()) << key.error();
  return key.ok() ? *key : "";
}

class AiSettingsTest : public testing_support::FreshStateTest {
 protected:
  bool set(const AiSettingsUpdate& update) {
    auto ready = ai_settings_set(state, update);
    EXPECT_TRUE(ready.ok()) << ready.error();
    return ready.ok() && *ready;
  }
};

TEST_F(AiSettingsTest, ReaderAcceptsObjectsAndFieldArrays) {
  auto full = ai_settings_update_from_json(Json{{"active_provider", "xai"}, {"model", "m"}, {"base_url", ""},
                                                {"product_id", ""}, {"api_key", nullptr}, {"clear_key", false},
                                                {"extra", 1}});
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->model, "m");
  EXPECT_FALSE(full->api_key.has_value());

  auto short_array = ai_settings_update_from_json(Json::array({"local", "llama3.2"}));
  ASSERT_TRUE(short_array.ok()) << short_array.error();
  EXPECT_EQ(short_array->active_provider, "local");
  EXPECT_EQ(short_array->model, "llama3.2");
  EXPECT_FALSE(short_array->clear_key);

  const std::pair<Json, std::string> refused[] = {
      {Json::object({{"model", "m"}}), "missing field `active_provider`"},
      // A bad value is reported before the missing field, as in every record.
      {Json::object({{"model", 5}}), "invalid type: integer `5`, expected a string"},
      {Json("openai"), "invalid type: string \"openai\", expected struct AiSettingsUpdate"},
      {Json::array(), "invalid length 0, expected struct AiSettingsUpdate with 6 elements"},
      {Json::array({"a", "", "", "", nullptr, false, 1}), "invalid length 7, expected fewer elements in array"},
      {Json{{"active_provider", "openai"}, {"model", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"active_provider", "openai"}, {"api_key", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"active_provider", "openai"}, {"clear_key", "true"}},
       "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& [value, message] : refused) {
    auto update = ai_settings_update_from_json(value);
    ASSERT_FALSE(update.ok()) << value;
    EXPECT_EQ(update.error(), message);
  }
}

TEST_F(AiSettingsTest, ProductIdsKeepOnlySafeCharacters) {
  EXPECT_EQ(sanitize_product_id("ab/c-1_\u00e9 x", 64), "abc-1_x");
  EXPECT_EQ(sanitize_product_id(std::string(70, 'p'), 64), std::string(64, 'p'));
  EXPECT_EQ(sanitize_product_id("///", 64), "");
}

TEST_F(AiSettingsTest, EditsFieldsWithinTheirLimits) {
  // The provider "custom" needs no key, so nothing here reaches the keyring.
  AiSettingsUpdate update = update_for(" custom ");
  std::string long_model;
  for (int i = 0; i < 130; ++i) long_model += "\u00e9";
  update.model = long_model;
  update.base_url = "  http://127.0.0.1:8080/v1  ";
  update.product_id = std::string(70, 'x');
  set(update);
  const AiProviderConfig& stored = state.store.ai.providers.at("custom");
  EXPECT_EQ(state.store.ai.active_provider, "custom");
  EXPECT_EQ(stored.model, long_model.substr(0, 120 * 2)) << "120 characters, not bytes";
  EXPECT_EQ(stored.base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(stored.product_id, std::string(64, 'x'));

  update.model = "   ";
  set(update);
  EXPECT_EQ(state.store.ai.providers.at("custom").model, long_model.substr(0, 240)) << "a blank model keeps";

  update.base_url = std::string(310, 'u');
  set(update);
  EXPECT_EQ(state.store.ai.providers.at("custom").base_url, std::string(300, 'u'));
}

TEST_F(AiSettingsTest, RefusesIdsOutsideTheCatalogue) {
  for (const char* id : {"XAI", "OpenAI", "", "nope"}) {
    auto result = ai_settings_set(state, update_for(id));
    ASSERT_FALSE(result.ok()) << id;
    EXPECT_EQ(result.error(), "Unknown AI provider.");
  }
  EXPECT_EQ(state.store.ai.active_provider, "openai");
  EXPECT_FALSE(fs::exists(config_file));
}

TEST_F(AiSettingsTest, FailedSaveKeepsTheNewValuesInMemory) {
  fs::create_directories(config_file);
  AiSettingsUpdate update = update_for("custom");
  update.base_url = "http://127.0.0.1:9/v1";
  update.model = "tiny";
  auto result = ai_settings_set(state, update);
  EXPECT_FALSE(result.ok());
  Json view = ai_settings_get(state);
  EXPECT_EQ(view["active_provider"], "custom");
  EXPECT_EQ(view["providers"]["custom"]["base_url"], "http://127.0.0.1:9/v1");
  EXPECT_EQ(view["providers"]["custom"]["model"], "tiny");
}

TEST_F(AiSettingsTest, ForeignProviderEntriesStayInTheFileButNotInTheView) {
  state.store.ai.providers["retired"] = AiProviderConfig{"old-model", "", ""};
  set(update_for("local"));
  EXPECT_FALSE(ai_settings_view(state.store.ai)["providers"].contains("retired"));
  EXPECT_NE(read_file(config_file).find("retired"), std::string::npos);
}

TEST_F(AiSettingsTest, KeyRulesAndReadinessPerProviderKind) {
  for (const ProviderMeta& provider : provider_catalog()) secret_delete(ai_key_account(provider.id));

  // A fresh store with an empty credential store.
  Json view = ai_settings_get(state);
  EXPECT_EQ(view["active_provider"], "openai");
  EXPECT_EQ(view["catalog"].size(), 10u);
  EXPECT_EQ(view["providers"].size(), 10u);
  for (const auto& [id, provider] : view["providers"].items()) {
    EXPECT_EQ(provider["has_key"], false) << id;
    EXPECT_EQ(provider["key_hint"], "") << id;
  }
  EXPECT_EQ(view["providers"]["custom"]["model"], "");
  EXPECT_EQ(view["ready"], false);
  EXPECT_EQ(view["catalog"][0].size(), 10u) << "every catalogue entry carries all ten keys";

  // No key needed: local resolves to its loopback base, custom needs a base.
  EXPECT_TRUE(set(update_for("local")));
  EXPECT_EQ(state.store.ai.providers.at("local").base_url, "");
  EXPECT_FALSE(set(update_for("custom")));
  AiSettingsUpdate custom = update_for("custom");
  custom.base_url = "http://127.0.0.1:1234/v1";
  custom.model = "any";
  EXPECT_TRUE(set(custom));

  // A key is needed, stored trimmed, never in config.json.
  AiSettingsUpdate openai = update_for("openai");
  openai.api_key = "  sk-test-\u00e9-secret  ";
  EXPECT_TRUE(set(openai));
  EXPECT_EQ(stored_key("openai"), "sk-test-\u00e9-secret");
  EXPECT_EQ(read_file(config_file).find("sk-test"), std::string::npos);
  view = ai_settings_get(state);
  EXPECT_EQ(view["providers"]["openai"]["has_key"], true);
  EXPECT_EQ(view["providers"]["openai"]["key_hint"], kBullets);
  EXPECT_EQ(view.dump().find("sk-test"), std::string::npos) << "the key never leaves the host";

  // The mask and an empty key keep the stored key.
  for (const char* mask : {kBullets, " \u2022\u2022\u2022\u2022\u2022\u2022 ", "", "   "}) {
    openai.api_key = mask;
    EXPECT_TRUE(set(openai));
    EXPECT_EQ(stored_key("openai"), "sk-test-\u00e9-secret");
  }
  openai.api_key.reset();
  EXPECT_TRUE(set(openai));

  // A line break inside a key would add a header to the request: such a key
  // is refused before anything is saved. One at either end is trimmed.
  const std::string file_before = read_file(config_file);
  for (const char* bad : {"sk-a\r\nX-Injected: 1", "sk-a\nb", "sk-a\rb", "sk-\tb", "sk-\x7f", "sk-\xc2\x85" "b"}) {
    AiSettingsUpdate control = update_for("openai");
    control.api_key = bad;
    control.model = "changed";
    auto answer = ai_settings_set(state, control);
    ASSERT_FALSE(answer.ok()) << bad;
    EXPECT_EQ(answer.error(), kAiKeyControlRefusal);
    EXPECT_EQ(stored_key("openai"), "sk-test-\u00e9-secret");
    EXPECT_EQ(read_file(config_file), file_before);
  }
  openai.api_key = "sk-test-\u00e9-secret\r\n";
  EXPECT_TRUE(set(openai));
  EXPECT_EQ(stored_key("openai"), "sk-test-\u00e9-secret");

  // clear_key wins over a new key.
  openai.api_key = "sk-new";
  openai.clear_key = true;
  EXPECT_FALSE(set(openai));
  EXPECT_EQ(stored_key("openai"), "");

  // A product id is needed as well on infomaniak.
  AiSettingsUpdate infomaniak = update_for("infomaniak");
  infomaniak.api_key = "ik-key";
  EXPECT_FALSE(set(infomaniak));
  infomaniak.product_id = "  prod/42  ";
  infomaniak.api_key.reset();
  EXPECT_TRUE(set(infomaniak));
  EXPECT_EQ(state.store.ai.providers.at("infomaniak").product_id, "prod42");

  // Ids are trimmed before the catalogue look-up; a key stays with its
  // provider when another one becomes active.
  AiSettingsUpdate xai = update_for("  xai ");
  EXPECT_FALSE(set(xai));
  EXPECT_EQ(state.store.ai.active_provider, "xai");
  EXPECT_TRUE(has_ai_key("infomaniak"));

  // A key the credential store refuses fails the call after the settings
  // were saved; the readiness is that of the unchanged key.
  AiSettingsUpdate huge = update_for("deepseek");
  huge.api_key = std::string(1 << 20, 'k');
  auto refused = ai_settings_set(state, huge);
  if (!refused.ok()) {
    EXPECT_EQ(state.store.ai.active_provider, "deepseek");
    EXPECT_FALSE(has_ai_key("deepseek"));
  }

  for (const ProviderMeta& provider : provider_catalog()) secret_delete(ai_key_account(provider.id));
}

TEST_F(AiSettingsTest, TheChannelWrapsTheReadersMessage) {
  struct NoPlatform : HostPlatform {
    std::optional<std::string> pick_file(const PickerSpec&) override { return std::nullopt; }
    void open_url(const std::string&) override {}
  } platform;
  CommandReply reply = invoke_handler(&state, platform, "ai_settings_set", Json{{"settings", Json::array()}});
  EXPECT_EQ(reply.value, OrderedJson("invalid args `settings` for command `ai_settings_set`: invalid length 0, "
                                     "expected struct AiSettingsUpdate with 6 elements"));
  reply = invoke_handler(&state, platform, "ai_settings_set", Json{{"settings", {{"active_provider", "nope"}}}});
  EXPECT_EQ(reply.value, OrderedJson("Unknown AI provider."));
}

}  // namespace
}  // namespace qb
