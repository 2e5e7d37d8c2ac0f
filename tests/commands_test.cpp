// The host command channel through its one entry point: name matching, the
// channel's own argument texts, the preference commands, the pickers and the
// opener's second scheme check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/ai_settings_commands.h"
#include "lib.h"
#include "settings/store.h"
#include "support/config_home.h"
#include "support/fresh_state.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Sends commands to route_host_call with a fake platform standing in for the file dialogs and the
// URL opener, then checks the reply, the settings in memory and config.json on disk. The fixture
// passes the same FakePlatform with each call, so what a command asked of the platform can be read
// back afterwards. Tests go through call(), or straight to route_host_call when they need a null
// state or absent arguments. The HostMessages tests cover the step before routing, where a raw
// JSON message is split into a command and its arguments.
class FakePlatform : public HostPlatform {
 public:
  // Left empty, the starting value, it plays a cancelled dialog.
  std::optional<std::string> pick_answer;
  std::vector<std::string> picked_titles;
  std::vector<std::string> opened;

  std::optional<std::string> pick_file(const PickerSpec& picker) override {
    // The title is recorded before the answer goes back, so a cancelled picker leaves its title
    // too.
    picked_titles.push_back(picker.title);
    return pick_answer;
  }
  void open_url(const std::string& url) override { opened.push_back(url); }
};


class CommandChannel : public testing_support::FreshStateTest {
 protected:
  // The arguments are present on this path, even if they are an empty object. A bytes payload is
  // passed as nullopt and needs a direct call to route_host_call.
  CommandReply call(const std::string& command, const Json& args) {
    return route_host_call(&state, platform, command, args);
  }

  FakePlatform platform;
};

struct RejectCase {
  const char* command;
  const char* args;  // JSON text
  // Compared with the whole reply value, a bare JSON string, so one changed character fails the
  // case.
  const char* rejection;
};

TEST_F(CommandChannel, RejectsWithTheChannelsOwnTexts) {
  // The cases stop at different stages: an unknown name, arguments that cannot be read, and, in
  // the last two, values that are read but then refused by the command. Names match by exact case,
  // so Theme_get is unknown. The list ["dark"] has no keys and gets the same text as an empty
  // object.
  const RejectCase cases[] = {
      {"Theme_get", "{}", "Command Theme_get not found"},
      {"theme_gett", "{}", "Command theme_gett not found"},
      {"plugin:dialog|open", "{}", "Command plugin:dialog|open not found"},
      {"theme_set", "{}",
       "invalid args `theme` for command `theme_set`: command theme_set missing required key theme"},
      {"theme_set", "[\"dark\"]",
       "invalid args `theme` for command `theme_set`: command theme_set missing required key theme"},
      {"locale_set", "{\"locale\":null}",
       "invalid args `locale` for command `locale_set`: invalid type: null, expected a string"},
      {"connection_favorite", "{\"id\":\"c1\",\"favorite\":\"true\"}",
       "invalid args `favorite` for command `connection_favorite`: invalid type: string \"true\", expected a "
       "boolean"},
      {"connection_favorite", "{\"favorite\":true}",
       "invalid args `id` for command `connection_favorite`: command connection_favorite missing required key id"},
      {"connection_delete", "{\"id\":7}",
       "invalid args `id` for command `connection_delete`: invalid type: integer `7`, expected a string"},
      {"quillbox_ajax", "{}",
       "invalid args `params` for command `quillbox_ajax`: command quillbox_ajax missing required key params"},
      {"ai_settings_set", "{\"settings\":{}}",
       "invalid args `settings` for command `ai_settings_set`: missing field `active_provider`"},
      {"theme_set", "{\"theme\":\"blue\"}", "Invalid theme."},
      {"locale_set", "{\"locale\":\"pt-BR\"}", "Invalid locale."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CommandReply reply = call(c.command, Json::parse(c.args));
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value, OrderedJson(c.rejection));
  }
  EXPECT_FALSE(fs::exists(config_file)) << "a rejected call must not write config.json";
  // Empty is the unset value. The cases blue and pt-BR got as far as the check of the value and
  // still left the memory alone.
  EXPECT_EQ(state.store.theme, "");
  EXPECT_EQ(state.store.locale, "");
}

TEST_F(CommandChannel, NamesTheBytesPayloadAndTheUnregisteredState) {
  // nullopt is how a bytes payload reaches the router. Its text differs from the one for an object
  // that lacks the key.
  CommandReply bytes = route_host_call(&state, platform, "theme_set", std::nullopt);
  EXPECT_EQ(bytes.value, OrderedJson("invalid args `theme` for command `theme_set`: command theme_set expected a "
                                     "value for key theme but the IPC call used a bytes payload"));
  // The state is looked up for theme_get although the command takes no arguments, so a null state
  // is answered with a text and not dereferenced.
  CommandReply unmanaged = route_host_call(nullptr, platform, "theme_get", Json::object());
  EXPECT_EQ(unmanaged.value,
            OrderedJson("state not managed for field `state` on command `theme_get`. You must call `.manage()` "
                        "before using this command"));
}

TEST_F(CommandChannel, ConfigRecordErrorsCarryTheReadersMessage) {
  CommandReply reply = call("connection_connect", Json{{"config", "not a record"}, {"save", true}});
  ASSERT_FALSE(reply.resolved);
  // rfind with position 0 is a starts-with test. Only the channel's prefix is fixed here; the
  // reader's own wording after it may change.
  EXPECT_EQ(reply.value.get<std::string>().rfind("invalid args `config` for command `connection_connect`: ", 0), 0u)
      << reply.value;
}

struct PreferenceCase {
  const char* command;
  const char* value;
  // The stored and the answered text differ for the defaults: an empty theme answers "system" and
  // an empty locale answers "auto".
  const char* stored;
  const char* answered;
};

TEST_F(CommandChannel, PreferenceSetsStoreTheNormalisedValue) {
  // Both settings are trimmed, and the ideographic space U+3000 counts as white space. A theme is
  // also lowercased, while a locale keeps its case: " Dark " is stored as "dark", but "de_DE"
  // stays as typed. The default words are stored as an empty text. The twelve letters are the
  // longest locale accepted; thirteen are refused in a later test.
  const PreferenceCase cases[] = {
      {"theme_set", " Dark ", "dark", "dark"},   {"theme_set", "LIGHT", "light", "light"},
      {"theme_set", "AUTO", "", "system"},       {"theme_set", "System", "", "system"},
      {"theme_set", "", "", "system"},           {"locale_set", "de_DE", "de_DE", "de_DE"},
      {"locale_set", " Auto ", "", "auto"},      {"locale_set", "abcdefghijkl", "abcdefghijkl", "abcdefghijkl"},
      {"locale_set", "\u3000ja\u3000", "ja", "ja"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " '" + c.value + "'");
    const bool is_theme = std::string(c.command) == "theme_set";
    CommandReply reply = call(c.command, Json{{is_theme ? "theme" : "locale", c.value}});
    ASSERT_TRUE(reply.resolved) << reply.value;
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(reply.value, (OrderedJson{{"preference", c.answered}}));
    EXPECT_EQ(is_theme ? state.store.theme : state.store.locale, c.stored);
    // Reads the file anew, so a setter that changed only the memory would fail here.
    auto reloaded = load_store();
    ASSERT_TRUE(reloaded.ok()) << reloaded.error();
    EXPECT_EQ(is_theme ? reloaded->theme : reloaded->locale, c.stored) << "the file holds the new value";
    CommandReply echoed = call(is_theme ? "theme_get" : "locale_get", Json::object());
    EXPECT_EQ(echoed.value, (OrderedJson{{"preference", c.answered}}));
  }
}

TEST_F(CommandChannel, LocaleSetRefusesAnythingButShortAsciiWords) {
  // One reason for each: a hyphen, an inner space, a thirteenth letter, an accented letter, a dot
  // and Cyrillic letters. The underscore of "de_DE" is accepted above.
  for (const char* locale : {"pt-BR", "de DE", "abcdefghijklm", "caf\u00e9", "de.DE", "\u0434\u0435"}) {
    SCOPED_TRACE(locale);
    CommandReply reply = call("locale_set", Json{{"locale", locale}});
    EXPECT_EQ(reply.value, OrderedJson("Invalid locale."));
  }
  EXPECT_FALSE(fs::exists(config_file));
}

TEST_F(CommandChannel, PreferenceGetsAnswerTheStoredTextUntrimmed) {
  // Written straight into the store, because the setters would trim these values. The getters
  // treat a text of only white space as unset, but hand out " dark" with its space.
  state.store.theme = " dark";
  state.store.locale = "   ";
  EXPECT_EQ(call("theme_get", Json::object()).value, (OrderedJson{{"preference", " dark"}}));
  EXPECT_EQ(call("locale_get", Json::object()).value, (OrderedJson{{"preference", "auto"}}));
  state.store.theme = " \t ";
  EXPECT_EQ(call("theme_get", Json::object()).value, (OrderedJson{{"preference", "system"}}));
}

TEST_F(CommandChannel, FailedSaveRejectsButKeepsTheValueInMemory) {
  // A folder where config.json should be makes every save fail.
  fs::create_directories(config_file);
  // The value is changed before the save is tried and is not rolled back, so the reply rejects
  // while theme_get already answers "dark".
  CommandReply reply = call("theme_set", Json{{"theme", "dark"}});
  ASSERT_FALSE(reply.resolved);
  EXPECT_FALSE(reply.value.get<std::string>().empty());
  EXPECT_EQ(call("theme_get", Json::object()).value, (OrderedJson{{"preference", "dark"}}));
  CommandReply locale = call("locale_set", Json{{"locale", "fr_FR"}});
  EXPECT_FALSE(locale.resolved);
  EXPECT_EQ(call("locale_get", Json::object()).value, (OrderedJson{{"preference", "fr_FR"}}));

  // The next good save carries both changes to the file.
  fs::remove_all(config_file);
  // A save writes the whole store, so setting the theme also brings the locale from the failed
  // call to disk.
  ASSERT_TRUE(call("theme_set", Json{{"theme", "dark"}}).resolved);
  auto reloaded = load_store();
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  EXPECT_EQ(reloaded->locale, "fr_FR");
}

TEST_F(CommandChannel, PickersUseTheirTitlesAndAnswerNullOnCancel) {
  platform.pick_answer = "/home/user/data.db";
  EXPECT_EQ(call("pick_sqlite_file", Json::object()).value, OrderedJson("/home/user/data.db"));
  // The byte 0xFF cannot occur in UTF-8 and JSON text must be valid UTF-8, so the reply carries
  // U+FFFD in its place.
  platform.pick_answer = std::string("/tmp/dump\xff.sql");
  EXPECT_EQ(call("pick_sql_file", Json::object()).value, OrderedJson("/tmp/dump\uFFFD.sql"));
  platform.pick_answer.reset();
  CommandReply cancelled = route_host_call(nullptr, platform, "pick_sqlite_file", std::nullopt);
  EXPECT_TRUE(cancelled.resolved) << "pickers need no state and no arguments";
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(platform.picked_titles,
            (std::vector<std::string>{"Open SQLite database", "Open SQL dump (.sql or .zip)", "Open SQLite database"}));
  EXPECT_EQ(sql_dump_picker_spec().filters.size(), 4u);
  EXPECT_EQ(sqlite_picker_spec().filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3"}));
}

TEST_F(CommandChannel, OpenerHandsOnlyWebMailAndPhoneAddresses) {
  // The prefix is 20 bytes long, so this address has exactly kMaxOpenableUrlBytes bytes. The
  // refused list adds one more letter to test the other side of the limit.
  const std::string longest = "https://example.org/" + std::string(kMaxOpenableUrlBytes - 20, 'a');
  const std::vector<std::string> accepted = {"https://example.org/a?b=1", "http://example.org", "mailto:a@example.org",
                                             "tel:+41", "https://example.org/St%C3%A4dte?q=\u00e4", longest,
                                             "https://example.org/\u00a0x"};
  for (const std::string& url : accepted) {
    EXPECT_TRUE(call(kOpenerCommand, Json{{"url", url}}).resolved) << url;
  }
  // A leading space is refused and not trimmed away. The explicit length 16 keeps the NUL byte in
  // its string: 14 bytes of address, the NUL and the x. Without it the text would end at the
  // slash. U+0085 is a control character and refused, while U+00A0 passes above.
  const std::vector<std::string> refused = {
      "javascript:alert(1)", "file:///etc/passwd", "quillbox://app/index.html", "smb://host/x", " https://example.org",
      "https://example.org/\nx", "https://example.org/\r\nSet-Cookie: a", std::string("https://e.org/\0x", 16),
      "https://example.org/\tx", "https://example.org/\x7fx", "https://example.org/\u0085x", longest + "a"};
  for (const std::string& url : refused) {
    EXPECT_FALSE(call(kOpenerCommand, Json{{"url", url}}).resolved) << url;
  }
  // Checks both loops at once: the accepted addresses arrived unchanged and in order, and none of
  // the refused ones did.
  EXPECT_EQ(platform.opened, accepted);
}

// Lists nested `depth` levels deep, as the parser builds them (without
// recursion), under the key "theme" of an argument object.
std::optional<Json> nested_arguments(std::size_t depth) {
  // A depth of 2 gives {"theme":[[]]}. The object around the lists is one more level of nesting.
  return Json::parse("{\"theme\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

TEST_F(CommandChannel, RefusesArgumentsNestedTooDeeplyInsteadOfCrashing) {
  for (const char* command : {"theme_set", "quillbox_ajax", kOpenerCommand}) {
    // The depth check comes before the arguments are read; otherwise theme_set would complain
    // about the type of its theme.
    CommandReply reply = route_host_call(&state, platform, command, nested_arguments(200000));
    EXPECT_FALSE(reply.resolved) << command;
    EXPECT_EQ(reply.value, OrderedJson("Malformed host call.")) << command;
  }
  // One list fewer than the limit still passes, and as many lists as the limit are refused.
  EXPECT_FALSE(nests_too_deeply(*nested_arguments(kMaxCallNesting - 1)));
  EXPECT_TRUE(nests_too_deeply(*nested_arguments(kMaxCallNesting)));
  EXPECT_TRUE(platform.opened.empty());
}

TEST(HostMessages, MalformedMessagesAreRefusedInsteadOfThrowing) {
  // A "bytes" value has to be a boolean. Null is refused as well and does not count as absent.
  for (const char* text : {"null", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"theme_get","bytes":"yes"})",
                           R"({"cmd":"theme_get","bytes":1})", R"({"cmd":"theme_get","bytes":null})"}) {
    auto read = read_host_message(Json::parse(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), "Malformed host call.") << text;
  }
  auto deep = nested_arguments(200000);
  // The value is moved because copying a tree this deep can recurse once per level.
  EXPECT_EQ(read_host_message(Json{{"cmd", "theme_set"}, {"args", std::move(*deep)}}).error(), "Malformed host call.");
}

TEST(HostMessages, ReadsTheCommandAndItsArgumentsOrTheBytesPayload) {
  auto with_args = read_host_message(Json::parse(R"({"cmd":"theme_set","args":{"theme":"dark"}})"));
  ASSERT_TRUE(with_args.ok());
  EXPECT_EQ(with_args->command, "theme_set");
  EXPECT_EQ(with_args->args, (Json{{"theme", "dark"}}));
  // Absent arguments become an empty object, so a command without parameters can be sent by name
  // alone.
  EXPECT_EQ(read_host_message(Json::parse(R"({"cmd":"theme_get"})"))->args, Json::object());
  EXPECT_EQ(read_host_message(Json::parse(R"({"cmd":"theme_get","bytes":false,"args":[1]})"))->args, Json::array({1}));
  // With "bytes" true the "args" beside it are ignored, and the result is the nullopt that
  // route_host_call takes for a bytes payload.
  EXPECT_FALSE(read_host_message(Json::parse(R"({"cmd":"theme_set","bytes":true,"args":{}})"))->args.has_value());
}

TEST_F(CommandChannel, TransportHandsParamsToTheDispatcher) {
  CommandReply reply =
      call("quillbox_ajax", Json{{"params", {{"action", "quillbox_ajax"}, {"sub_action", "table_structure"}, {"table", "t"}}}});
  ASSERT_FALSE(reply.resolved);
  // This answer comes from behind the argument check: params was accepted, and the action then
  // found no open connection.
  EXPECT_EQ(reply.value, OrderedJson("Not connected. Open Connect and choose a database."));
}

}  // namespace
}  // namespace qb
