/*
 * Checks how the settings store is turned into JSON text and back, and what loading and saving do
 * to config.json on disk. Each test gets a fresh product folder from the fixture, then either
 * writes a file and loads it, saves a store and reads the bytes back, or calls store_from_json
 * directly to see the strict reading rules without the repairs load_store adds. The last group
 * covers the older flat AI section, whose API key moves from the file into the credential store.
 * Two kinds of state outlive a single call: the "ai-openai" credential entry, and a legacy key
 * that a load could not move and that the next save must write back. That is why the setup clears
 * both before a test body runs.
 */
#include "settings/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/atomic_file.h"
#include "settings/credential_store.h"
#include "support/config_home.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing_support::fresh_product_folder;
using testing_support::read_file;
using testing_support::write_file;

// This is the exact text of a default store, compared byte for byte, so a change to a default
// model, the indentation or the field order must be made here too. The providers appear sorted by
// name, and the text has no newline at its end.
const char* const kDefaultFile = R"({
  "edit_mode": false,
  "tour_dismissed": false,
  "saved_queries": [],
  "connections": [],
  "ai": {
    "active_provider": "openai",
    "providers": {
      "anthropic": {
        "model": "claude-sonnet-4-5",
        "base_url": "",
        "product_id": ""
      },
      "custom": {
        "model": "",
        "base_url": "",
        "product_id": ""
      },
      "deepseek": {
        "model": "deepseek-chat",
        "base_url": "",
        "product_id": ""
      },
      "google": {
        "model": "gemini-2.0-flash",
        "base_url": "",
        "product_id": ""
      },
      "infomaniak": {
        "model": "qwen3",
        "base_url": "",
        "product_id": ""
      },
      "local": {
        "model": "llama3.2",
        "base_url": "http://127.0.0.1:11434/v1",
        "product_id": ""
      },
      "moonshot": {
        "model": "moonshot-v1-auto",
        "base_url": "",
        "product_id": ""
      },
      "openai": {
        "model": "gpt-4o-mini",
        "base_url": "",
        "product_id": ""
      },
      "xai": {
        "model": "grok-3-mini",
        "base_url": "",
        "product_id": ""
      },
      "zai": {
        "model": "glm-4.5-flash",
        "base_url": "",
        "product_id": ""
      }
    }
  },
  "locale": "",
  "theme": ""
})";

// The smallest file that loads: every required key, nothing else.
const std::string kMinimal =
    R"({"edit_mode": false, "tour_dismissed": false, "saved_queries": [], "connections": [], "ai": {)"
    R"("active_provider": "openai", "providers": {}}})";

// Fixture that gives each test an empty folder and, on a throwaway keyring, an empty "ai-openai"
// entry. Tests that touch the credential store start with QB_REQUIRE_THROWAWAY_KEYRING; the others
// work without one.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A load forgets any legacy key an earlier test left waiting; then the
    // folder starts empty again.
    fresh_product_folder();
    (void)load_store();
    // The load above wrote a default config.json because it found none, so the folder has to be
    // renewed before file_ can stand for a missing file.
    folder_ = fresh_product_folder();
    file_ = folder_ / "config.json";
    if (testing_support::on_throwaway_keyring()) {
      // The lock is taken before the entry is deleted and sits in a member, so it is held until
      // the fixture is destroyed, after the test body has finished.
      openai_key_lock_ = std::make_unique<testing_support::KeyringAccountLock>("ai-openai");
      secret_delete("ai-openai");
    }
  }

  // Takes the same path as a program start: the text goes to config.json and load_store reads it,
  // including any migration and rewriting.
  Result<AppStore> load_text(const std::string& text) {
    write_file(file_, text);
    return load_store();
  }

  fs::path folder_;
  fs::path file_;
  // Stays null when the keyring is not a throwaway one; the entry is then neither locked nor
  // deleted.
  std::unique_ptr<testing_support::KeyringAccountLock> openai_key_lock_;
};

TEST_F(SettingsFile, MissingFileBecomesTheDefaultFile) {
  Result<AppStore> store = load_store();
  // The text after << is evaluated only if the assertion fails, so error() is not called on a
  // successful result. The same pattern is used throughout.
  ASSERT_TRUE(store) << store.error();
  // The load itself must create the file; nothing here calls save_store.
  EXPECT_EQ(read_file(file_), kDefaultFile);
  EXPECT_EQ(store_to_text(*store), kDefaultFile);
  EXPECT_EQ(store->ai.providers.size(), 10u);
  EXPECT_EQ(*config_path(), file_.string());
}

// Fixes the on-disk layout with values that stress the writer: quotes and a newline inside
// strings, a non-ASCII letter, the highest port 65535, and a password key both absent and present.
TEST_F(SettingsFile, WritesEveryFieldInDeclarationOrder) {
  AppStore store;
  store.edit_mode = true;
  store.saved_queries.push_back(SavedQuery{"q1", "Title \"quoted\"", "SELECT 1;\n-- \u00e9", 1700000000});
  // The initialisers are positional, so they depend on the field order of StoredConnection. An
  // absent password key must come out as null rather than be left out.
  store.connections.push_back(StoredConnection{"c1", "Local", "sqlite", "", 0, "", "", "/tmp/a.db", std::nullopt, false});
  store.connections.push_back(
      StoredConnection{"c2", "Prod", "postgres", "db", 65535, "me", "app", "", "conn-c2", true});
  store.locale = "de";
  const std::string expected = R"({
  "edit_mode": true,
  "tour_dismissed": false,
  "saved_queries": [
    {
      "id": "q1",
      "title": "Title \"quoted\"",
      "sql": "SELECT 1;\n-- )" "\u00e9" R"(",
      "created": 1700000000
    }
  ],
  "connections": [
    {
      "id": "c1",
      "name": "Local",
      "engine": "sqlite",
      "host": "",
      "port": 0,
      "user": "",
      "database": "",
      "path": "/tmp/a.db",
      "password_key": null,
      "favorite": false
    },
    {
      "id": "c2",
      "name": "Prod",
      "engine": "postgres",
      "host": "db",
      "port": 65535,
      "user": "me",
      "database": "app",
      "path": "",
      "password_key": "conn-c2",
      "favorite": true
    }
  ],
  "ai": {
    "active_provider": "openai",
    "providers": {}
  },
  "locale": "de",
  "theme": ""
})";
  ASSERT_TRUE(save_store(store));
  EXPECT_EQ(read_file(file_), expected);

  // Reading the text back must reproduce it exactly, including the empty providers map:
  // store_from_json does not add the built-in providers, whereas load_store does.
  Result<AppStore> back = store_from_json(Json::parse(expected));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(store_to_text(*back), expected);
}

// Table of inputs for store_from_json with the exact message each one must give. Missing fields
// are named in declaration order, and objects may also be written as arrays in that same order.
TEST_F(SettingsFile, ReadingRules) {
  struct Case {
    std::string json;
    std::string error;  // Empty: the text reads.
  };
  // Every required connection field except port, so that each case can add its own port or leave
  // it out.
  const std::string conn = R"("id":"c","name":"n","engine":"e","host":"h","user":"u","database":"d","path":"p")";
  // Wraps one connection in an otherwise valid store, so any error must come from the connection
  // itself.
  auto with_connection = [](const std::string& body) {
    return R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[)" + body +
           R"(],"ai":{}})";
  };
  auto with_query = [](const std::string& body) {
    return R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[)" + body + R"(],"connections":[],"ai":{}})";
  };
  // The limits are tested from just outside: 9223372036854775808 is one more than the largest i64.
  // A number written as a float is refused even when it is whole, so 1e2 fails as `100.0`. In
  // array form trailing optional fields may be left out: a store passes with 5 of its 7 elements
  // and a connection with 8 of 10, while 3 and 5 are too short. Leaving out an optional field is
  // fine, but an explicit null for favorite or locale is a type error.
  const std::vector<Case> cases = {
      {kMinimal, ""},
      {"{}", "missing field `edit_mode`"},
      {R"({"ai":{},"edit_mode":false})", "missing field `tour_dismissed`"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[]})", "missing field `ai`"},
      {R"({"edit_mode":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"edit_mode":1})", "invalid type: integer `1`, expected a boolean"},
      // Values are checked in key order before any missing field is named.
      {R"({"theme":5})", "invalid type: integer `5`, expected a string"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[],"ai":{},"locale":null})",
       "invalid type: null, expected a string"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":{},"connections":[],"ai":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[],"ai":{"providers":[]}})",
       "invalid type: sequence, expected a map"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[],"ai":"x"})",
       "invalid type: string \"x\", expected struct AiSettings"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[],)"
       R"("ai":{"providers":{"openai":{"model":true}}}})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"edit_mode":false,"tour_dismissed":false,"saved_queries":[],"connections":[],)"
       R"("ai":{"providers":{"openai":7}}})",
       "invalid type: integer `7`, expected struct AiProviderConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct AppStore"},
      {"null", "invalid type: null, expected struct AppStore"},
      {"[false, false, []]", "invalid length 3, expected struct AppStore with 7 elements"},
      {R"([false, false, [], [], {}])", ""},
      {R"([false, false, [], [], {}, "", "", 1])", "invalid length 8, expected fewer elements in array"},
      {with_connection("{" + conn + R"(,"port":5432})"), ""},
      {with_connection("{" + conn + "}"), "missing field `port`"},
      {with_connection("{" + conn + R"(,"port":70000})"), "invalid value: integer `70000`, expected u16"},
      {with_connection("{" + conn + R"(,"port":-1})"), "invalid value: integer `-1`, expected u16"},
      {with_connection("{" + conn + R"(,"port":1.5})"), "invalid type: floating point `1.5`, expected u16"},
      {with_connection("{" + conn + R"(,"port":1e2})"), "invalid type: floating point `100.0`, expected u16"},
      {with_connection("{" + conn + R"(,"port":1,"password_key":5})"), "invalid type: integer `5`, expected a string"},
      {with_connection("{" + conn + R"(,"port":1,"favorite":null})"), "invalid type: null, expected a boolean"},
      {with_connection(R"(["c","n","e","h",1,"u","d","p"])"), ""},
      {with_connection(R"(["c","n","e","h",1])"), "invalid length 5, expected struct StoredConnection with 10 elements"},
      {with_query(R"({"id":"q","title":"t","sql":"s"})"), "missing field `created`"},
      {with_query(R"({"id":"q","title":"t","sql":"s","created":-5})"), ""},
      {with_query(R"({"id":"q","title":"t","sql":"s","created":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_query(R"({"id":"q","title":"t","sql":"s","created":1.0})"),
       "invalid type: floating point `1.0`, expected i64"},
      {with_query(R"(["q","t"])"), "invalid length 2, expected struct SavedQuery with 4 elements"},
      {with_query(R"({"id":"q\"\n","title":1})"), "invalid type: integer `1`, expected a string"},
      {with_query(R"({"id":null})"), "invalid type: null, expected a string"},
      {with_query(R"(["q\"\n"])"), "invalid length 1, expected struct SavedQuery with 4 elements"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.json);
    Result<AppStore> store = store_from_json(Json::parse(item.json));
    if (item.error.empty()) {
      EXPECT_TRUE(store) << store.error();
    } else {
      // Must be an ASSERT, since the next line reads error(), which needs a failed result. The
      // first input that is wrongly accepted therefore ends the whole test.
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error(), item.error);
    }
  }
}

// Loads a file that is valid but untidy: unknown keys, a repeated key, two connections with the
// same id, an unknown engine and incomplete provider entries. The load must accept all of it.
TEST_F(SettingsFile, LoadsOptionalFieldsAndWritesThemBack) {
  const std::string text =
      R"({"edit_mode": true, "tour_dismissed": false, "unknown": 1, "theme": "sepia", "theme": "neon",)"
      R"( "saved_queries": [{"id": "q", "title": "t", "sql": "s", "created": 3, "extra": [1]}],)"
      R"( "connections": [{"id": "c", "name": "n", "engine": "nosuch", "host": "h", "port": 1, "user": "u",)"
      R"( "database": "d", "path": "p"}, {"id": "c", "name": "twin", "engine": "mysql", "host": "h", "port": 2,)"
      R"( "user": "u", "database": "d", "path": "p", "password_key": "conn-c", "favorite": true}],)"
      R"( "ai": {"active_provider": "nope", "providers": {"openai": {}, "mine": {"model": " "}}}})";
  Result<AppStore> store = load_text(text);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(read_file(file_), text);  // Nothing is rewritten by a plain load.
  EXPECT_EQ(store->theme, "neon");    // The later of two equal keys counts.
  EXPECT_EQ(store->locale, "");
  // Both connections with id "c" survive in file order; a load neither merges nor rejects
  // duplicates.
  ASSERT_EQ(store->connections.size(), 2u);
  EXPECT_EQ(store->connections[0].engine, "nosuch");
  EXPECT_FALSE(store->connections[0].password_key.has_value());
  EXPECT_FALSE(store->connections[0].favorite);
  EXPECT_EQ(store->connections[1].password_key, "conn-c");
  // The file names "nope", which is no known provider, so the choice falls back to "openai".
  EXPECT_EQ(store->ai.active_provider, "openai");
  // An empty provider entry is filled with the built-in model. The unknown provider "mine" has no
  // such default, so its blank model " " is simply reduced to an empty string.
  EXPECT_EQ(store->ai.providers["openai"].model, "gpt-4o-mini");
  EXPECT_EQ(store->ai.providers["mine"].model, "");
  // The ten built-in providers plus "mine"; "openai" was already in the file and is not counted
  // twice.
  EXPECT_EQ(store->ai.providers.size(), 11u);

  ASSERT_TRUE(save_store(*store));
  std::string saved = read_file(file_);
  // Unknown keys are not carried in the store, so the first save drops them, at the top level and
  // inside a saved query alike.
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  // Optional fields that were missing from the file are written out in full on a save.
  EXPECT_NE(saved.find("\"password_key\": null,\n      \"favorite\": false"), std::string::npos);
  EXPECT_NE(saved.find("\"locale\": \"\",\n  \"theme\": \"neon\"\n}"), std::string::npos);
  EXPECT_NE(saved.back(), '\n');
}

// A file that cannot be read must produce an error and keep its bytes, so that a user's damaged
// settings are not overwritten with defaults.
TEST_F(SettingsFile, UnreadableFilesFailAndStayUntouched) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  // The last text has an explicit length of 16 because it contains a NUL byte, at which a plain C
  // string would end. That byte is the 15th character, hence column 15.
  const std::vector<Case> cases = {
      {"", "parse error at line 1, column 1"},
      {"{\"edit_mode\": false,\n  oops}", "parse error at line 2, column 3"},
      {R"({"edit_mode": false, "tour_dismissed": false, "saved_queries": [], "connections": []})",
       "missing field `ai`"},
      {R"({"tour_dismissed": false, "saved_queries": [], "connections": [], "ai": {}})",
       "missing field `edit_mode`"},
      {"{\"edit_mode\": \"\xff\"}", "stream did not contain valid UTF-8"},
      {std::string("{\"edit_mode\": \0}", 16), "parse error at line 1, column 15"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text);
    Result<AppStore> store = load_text(item.text);
    ASSERT_FALSE(store);
    // rfind with position 0 tests for a prefix, so a message may carry further detail after the
    // part given in the table.
    EXPECT_EQ(store.error().rfind(item.error_start, 0), 0u) << store.error();
    EXPECT_EQ(read_file(file_), item.text);
  }
}

// A missing file is replaced by defaults, so a failed existence check must not be mistaken for a
// missing file: here that would overwrite the link.
TEST_F(SettingsFile, UndecidableExistenceIsNotReplaced) {
  fs::create_directories(folder_);
  fs::create_symlink("config.json", file_);  // A link to itself cannot be resolved.
  Result<AppStore> store = load_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(fs::read_symlink(file_), "config.json");
}

// Plays out a save that stops halfway, by calling the temporary-file step on its own and never
// renaming the result.
TEST_F(SettingsFile, InterruptedSaveLeavesTheOldFile) {
  // With no file present this load writes the defaults, which then serve as the old file that must
  // survive.
  ASSERT_TRUE(load_store());
  AppStore changed = app_store_default();
  changed.theme = "dark";
  // A crash after the temporary file was written but before the rename.
  Result<std::string> temp = write_temp_beside(file_.string(), store_to_text(changed));
  ASSERT_TRUE(temp) << temp.error();
  // The temporary file has to share the folder of its target, because a rename can replace a file
  // in one step only within a single file system.
  EXPECT_EQ(fs::path(*temp).parent_path(), folder_);
  EXPECT_EQ(read_file(*temp), store_to_text(changed));
  EXPECT_EQ(read_file(file_), kDefaultFile);
  Result<AppStore> after_crash = load_store();
  ASSERT_TRUE(after_crash) << after_crash.error();
  EXPECT_EQ(after_crash->theme, "");
  // Removed by hand, since the save below is checked for leaving config.json as the only entry in
  // the folder.
  fs::remove(*temp);

  ASSERT_TRUE(save_store(changed));
  EXPECT_EQ(read_file(file_), store_to_text(changed));
  std::vector<fs::path> entries{fs::directory_iterator(folder_), fs::directory_iterator()};
  EXPECT_EQ(entries, std::vector<fs::path>{file_});  // No temporary file is left behind.
}

// A rename onto the link's own path would replace the link with a regular file, so the save has to
// write to the link's target instead.
TEST_F(SettingsFile, SaveThroughSymlinkKeepsTheLink) {
  fs::create_directories(folder_);
  const fs::path real = folder_ / "real.json";
  write_file(real, kMinimal);
  fs::create_symlink(real, file_);
  AppStore store = app_store_default();
  store.locale = "fr";
  ASSERT_TRUE(save_store(store));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_file(real), store_to_text(store));
}

// ---------------------------------------------------------------------------
// The legacy AI section.

const std::string kLegacyPrefix = R"({"edit_mode": false, "tour_dismissed": true, "saved_queries": [],)"
                                  R"( "connections": [], "ai": )";

// The legacy form has base_url, model and api_key directly under "ai", with no providers map. Its
// values belong to the openai provider, while the others get their defaults. kLegacyPrefix leaves
// the outer object open, so each test appends the section and a closing brace.
TEST_F(SettingsFile, LegacySectionWithKeyMovesTheKeyAndRewritesTheFile) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  Result<AppStore> store = load_text(
      kLegacyPrefix + R"({"base_url": "https://proxy.example/v1", "model": "gpt-4.1", "api_key": "sk-old", "x": 1}})");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(*secret_get("ai-openai"), "sk-old");
  EXPECT_EQ(store->ai.active_provider, "openai");
  EXPECT_EQ(store->ai.providers["openai"].model, "gpt-4.1");
  EXPECT_EQ(store->ai.providers["openai"].base_url, "https://proxy.example/v1");
  EXPECT_EQ(store->ai.providers["xai"].model, "grok-3-mini");
  EXPECT_EQ(store->ai.providers["xai"].base_url, "");
  EXPECT_EQ(store->ai.providers["local"].base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(store->ai.providers.size(), 10u);

  std::string saved = read_file(file_);
  EXPECT_EQ(saved, store_to_text(*store));
  // Once the credential store holds the key, no copy of it may remain in the file.
  EXPECT_EQ(saved.find("sk-old"), std::string::npos);
  EXPECT_EQ(saved.find("api_key"), std::string::npos);
  // The prefix sets this to true, against the default, to show that the migration keeps settings
  // outside the AI section.
  EXPECT_TRUE(store->tour_dismissed);
}

// A key already in the credential store wins, yet the old one is still removed from the file.
TEST_F(SettingsFile, LegacyKeyDoesNotReplaceAStoredKey) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  ASSERT_TRUE(secret_set("ai-openai", "sk-current"));
  Result<AppStore> store = load_text(kLegacyPrefix + R"({"api_key": "sk-old"}})");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(*secret_get("ai-openai"), "sk-current");
  EXPECT_EQ(read_file(file_).find("sk-old"), std::string::npos);

  // A stored key of blanks counts as none.
  ASSERT_TRUE(secret_set("ai-openai", "  "));
  ASSERT_TRUE(load_text(kLegacyPrefix + R"({"api_key": "sk-old"}})"));
  EXPECT_EQ(*secret_get("ai-openai"), "sk-old");
}

// With no key to move there is no reason to touch the disk, so the file keeps its legacy text
// although the loaded store is already in the new form.
TEST_F(SettingsFile, LegacySectionWithoutKeyIsMigratedInMemoryOnly) {
  struct Case {
    std::string ai;
    std::string openai_model;
    std::string openai_base_url;
  };
  // Odd legacy values are ignored rather than reported: a number as base_url or a plain string as
  // the whole section gives defaults, although store_from_json rejects a string there. The first
  // address is the provider's standard one and becomes empty, while a different address is kept.
  // An active_provider without a providers map still counts as legacy, so "deepseek" is not
  // honoured.
  const std::vector<Case> cases = {
      {R"({"base_url": "https://api.openai.com/v1", "model": ""})", "gpt-4o-mini", ""},
      {R"({"api_key": "", "base_url": 5})", "gpt-4o-mini", ""},
      {R"({"active_provider": "deepseek", "model": "m"})", "m", ""},
      {R"("old")", "gpt-4o-mini", ""},
      {R"({"base_url": "http://10.0.0.2/v1"})", "gpt-4o-mini", "http://10.0.0.2/v1"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.ai);
    const std::string text = kLegacyPrefix + item.ai + "}";
    Result<AppStore> store = load_text(text);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(read_file(file_), text);
    EXPECT_EQ(store->ai.active_provider, "openai");
    EXPECT_EQ(store->ai.providers["openai"].model, item.openai_model);
    EXPECT_EQ(store->ai.providers["openai"].base_url, item.openai_base_url);
    EXPECT_EQ(store->ai.providers.size(), 10u);
  }
}

// A key that an earlier save had to park inside a current-form section is picked up on the next
// load. It goes to the openai entry even though the active provider is "xai".
TEST_F(SettingsFile, ParkedKeyInCurrentFormIsMoved) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  Result<AppStore> store =
      load_text(kLegacyPrefix + R"({"active_provider": "xai", "providers": {}, "_migrate_api_key": "sk-parked"}})");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->ai.active_provider, "xai");
  EXPECT_EQ(*secret_get("ai-openai"), "sk-parked");
  EXPECT_EQ(read_file(file_).find("_migrate_api_key"), std::string::npos);
}

TEST_F(SettingsFile, RefusedLegacyKeyIsNeverLost) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  // The credential store refuses a key beyond its length limit.
  const std::string key(1281, 'k');
  const std::string text = kLegacyPrefix + R"({"api_key": ")" + key + R"("}})";
  Result<AppStore> store = load_text(text);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(read_file(file_), text);  // Left as it is, so the next start tries again.
  // The setup deleted the entry, so an empty result shows that the refused key was not stored, not
  // even in part.
  EXPECT_EQ(*secret_get("ai-openai"), "");

  // A later change keeps the key parked in the file instead of dropping it.
  store->theme = "dark";
  // The key is remembered from the load above rather than passed in by this test, so the save
  // depends on that earlier load_store call. It must appear under "_migrate_api_key", because the
  // save replaces the legacy section that held it.
  ASSERT_TRUE(save_store(*store));
  Json saved = Json::parse(read_file(file_));
  EXPECT_EQ(saved["ai"]["_migrate_api_key"], key);
  EXPECT_EQ(saved["theme"], "dark");

  // The second load tries the parked key again and is refused again. It must still succeed, keep
  // the changed theme and leave the key in the file.
  Result<AppStore> next_start = load_store();
  ASSERT_TRUE(next_start) << next_start.error();
  EXPECT_EQ(next_start->theme, "dark");
  EXPECT_EQ(Json::parse(read_file(file_))["ai"]["_migrate_api_key"], key);
}

}  // namespace
}  // namespace qb
