// One request to an AI provider, against loopback stand-ins of the
// OpenAI-style and Anthropic APIs: what is sent, and what comes back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ai/provider.h"
#include "seams/anthropic_endpoint_seam.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"
#include "support/ai_stand_in.h"
#include "support/config_home.h"

namespace qb {
namespace {

using test::AiStandIn;
using test::CannedAnswer;
using Shape = AiStandIn::Shape;
using test::AnthropicRequestsAt;

// Two lines without a final line feed; the prompt adds its own before the rules.
constexpr const char* kContext = "Engine: sqlite. Tables: orders, users\nFocus table `users` columns: id, name";

// Written out in full and not assembled from kContext, so that a change to the wording or the line
// breaks shows up. Both request tests compare the body they receive with this text.
const char* const kExpectedPrompt =
    "You are Quillbox, a friendly read-only SQL assistant for local databases.\n"
    "Engine: sqlite. Tables: orders, users\n"
    "Focus table `users` columns: id, name\n"
    "Rules:\n"
    "- Propose at most ONE SQL statement, read-only (SELECT / SHOW / DESCRIBE / EXPLAIN / WITH / PRAGMA).\n"
    "- Prefer LIMIT 50 or less.\n"
    "- Reply briefly in plain language, then optionally include a fenced sql block.\n"
    "- Never suggest INSERT/UPDATE/DELETE/DDL.\n"
    "Format:\n"
    "<short answer>\n"
    "```sql\n"
    "SELECT ...\n"
    "```";

// Builds settings with a single provider entry that is also the active one. The URL and model go
// in untouched, so the tests can pass blanks, padding and surplus slashes.
AiSettings settings_for(const std::string& id, const std::string& base_url, const std::string& model = "model-1") {
  AiSettings settings;
  settings.active_provider = id;
  settings.providers[id].model = model;
  settings.providers[id].base_url = base_url;
  return settings;
}

// The key is not an argument of ask_provider, so it has to be in the credential store under the
// provider's account before the call. A failed ASSERT ends only this helper, not the test that
// called it.
void store_key(const std::string& id, const std::string& key) {
  auto done = secret_set(ai_key_account(id), key);
  ASSERT_TRUE(done.ok()) << done.error();
}

// Keeps the order of the list, which the tests rely on when they compare the messages sent.
std::vector<Json> history_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
  std::vector<Json> history;
  for (const auto& [role, content] : entries) history.push_back(Json{{"role", role}, {"content", content}});
  return history;
}

const std::vector<Json> kQuestion = history_of({{"user", "How many users?"}});

// A port of 127.0.0.1 on which nothing listens.
int closed_port() {
  // The zeroed address has port 0, which asks the kernel to pick a free port. getsockname then
  // reads back which one it chose, and the socket is closed without ever listening, so connections
  // to that port are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // In and out parameter: it goes in as the buffer's size and comes back as the length written.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tests that store a key use this fixture, so the keyring requirement is met before their first
// write.
class AiProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { QB_REQUIRE_THROWAWAY_KEYRING(); }
};

TEST(AiSystemPrompt, PlacesTheContextOnTheSecondLine) { EXPECT_EQ(ai_system_prompt(kContext), kExpectedPrompt); }

TEST_F(AiProviderTest, OpenAiStyleRequestCarriesEveryEntryAfterItsOwnSystemMessage) {
  AiStandIn stand_in(Shape::OpenAi);
  stand_in.queue_text("There are 3 users.\n```sql\nSELECT COUNT(*) FROM users\n```");
  store_key("openai", "sk-test-1");
  auto history = history_of({{"system", "Be terse."}, {"user", "Hi"}, {"assistant", "Hello"}, {"user", "How many?"}});

  // The surplus slashes after /v1 are removed before the path is added, which gives
  // /v1/chat/completions.
  auto reply = ask_provider(settings_for("openai", stand_in.base_url() + "/v1//"), history, kContext);

  ASSERT_TRUE(reply.ok()) << reply.error();
  // The fenced statement is taken out of the reply and returned on its own, without the fence.
  EXPECT_EQ(reply->reply, "There are 3 users.");
  EXPECT_EQ(reply->sql, "SELECT COUNT(*) FROM users");
  auto requests = stand_in.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-test-1");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The application's own prompt comes first, and the history's system entry follows as an
  // ordinary message instead of replacing it or being merged with it.
  Json messages = Json::array({{{"content", kExpectedPrompt}, {"role", "system"}}});
  for (const Json& entry : history) messages.push_back(entry);
  // The body's keys travel sorted, so the text itself is compared.
  EXPECT_EQ(request.body, Json({{"messages", messages}, {"model", "model-1"}, {"temperature", 0.2}}).dump());
  // Compares against a literal, so the order is also pinned independently of how Json writes its
  // keys: "messages" first, and "content" before "role".
  EXPECT_EQ(request.body.rfind("{\"messages\":[{\"content\":", 0), 0u);
}

struct ModelCase {
  const char* provider;
  const char* configured_model;
  const char* sent_model;
  double temperature;
};

TEST_F(AiProviderTest, ModelAndTemperatureFallBackToTheCatalogue) {
  // A blank model takes the catalogue's default, which for "custom" is itself empty. An id outside
  // the catalogue has no default, so " mine " is sent with its spaces and the temperature is 0.2.
  // The second row shows a temperature that comes from the catalogue entry.
  const ModelCase cases[] = {
      {"openai", "  ", "gpt-4o-mini", 0.2},
      {"moonshot", "", "moonshot-v1-auto", 1},
      {"custom", " ", "", 0.2},
      {"not-in-catalogue", " mine ", " mine ", 0.2},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.provider);
    AiStandIn stand_in(Shape::OpenAi);
    // OpenAI-style requests go out without a key, so blank keys are enough to look at the body.
    store_key(c.provider, "");
    auto reply = ask_provider(settings_for(c.provider, stand_in.base_url(), c.configured_model), kQuestion, kContext);
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto requests = stand_in.requests();
    ASSERT_EQ(requests.size(), 1u);
    Json body = requests[0].json();
    EXPECT_EQ(body["model"], c.sent_model);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), c.temperature);
  }
}

TEST_F(AiProviderTest, KeyIsSentAsStoredAndABlankKeySendsNoAuthorisation) {
  struct KeyCase {
    const char* stored;
    bool sends_header;
    const char* header;
  };
  // Blankness is judged ignoring spaces, but a key that is not blank is sent unchanged: "Bearer",
  // its separating space and the two stored spaces make three in a row.
  const KeyCase cases[] = {
      {"  sk-padded  ", true, "Bearer   sk-padded  "},
      {"   ", false, ""},
      {"", false, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.stored + "'");
    AiStandIn stand_in(Shape::OpenAi);
    store_key("local", c.stored);
    auto reply = ask_provider(settings_for("local", stand_in.base_url()), kQuestion, kContext);
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto request = stand_in.requests().at(0);
    // The presence check is separate because header() gives an empty string for a missing header,
    // which would look the same as an empty one.
    EXPECT_EQ(request.has_header("authorization"), c.sends_header);
    EXPECT_EQ(request.header("authorization"), c.header);
  }
}

TEST_F(AiProviderTest, OpenAiStyleAnswersWithoutTextGiveAnEmptyReply) {
  // Valid JSON without usable text counts as success with an empty reply, even when the top level
  // is a list. Only an answer that is not JSON at all is an error, as a later test shows.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"choices":[{"message":{"content":"Plain text"}}]})", "Plain text"},
      {R"({"choices":[{"message":{"content":null}}]})", ""},
      {R"({"choices":[]})", ""},
      {R"({"id":"x"})", ""},
      {R"([1,2])", ""},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    AiStandIn stand_in(Shape::OpenAi);
    stand_in.queue(CannedAnswer{200, body, {}, {}});
    store_key("custom", "");
    auto reply = ask_provider(settings_for("custom", stand_in.base_url()), kQuestion, kContext);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->reply, expected);
    EXPECT_EQ(reply->sql, "");
  }
}

// The address of every Anthropic request in these tests: the stand-in in
// place of the provider's fixed endpoint.
std::string messages_endpoint_of(const AiStandIn& stand_in) { return stand_in.base_url() + "/v1/messages"; }

TEST_F(AiProviderTest, AnthropicRequestSendsOnlyUserAndAssistantTurns) {
  AiStandIn stand_in(Shape::Anthropic);
  // Declared before the request and kept in scope, since the real address is fixed and no setting
  // can replace it.
  AnthropicRequestsAt endpoint(messages_endpoint_of(stand_in));
  // A base URL in the settings is not where the messages API is.
  AiStandIn configured(Shape::Anthropic);
  stand_in.queue_text("Count them:\n```sql\nSELECT COUNT(*) FROM users\n```");
  store_key("anthropic", " ak-1 ");
  auto history = history_of({{"system", "Be terse."}, {"user", "Hi"}, {"assistant", "Hello"}, {"user", "How many?"}});

  auto reply = ask_provider(settings_for("anthropic", configured.base_url()), history, kContext);

  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(configured.requests().empty());
  ASSERT_EQ(stand_in.requests().size(), 1u);
  EXPECT_EQ(reply->reply, "Count them:");
  EXPECT_EQ(reply->sql, "SELECT COUNT(*) FROM users");
  auto request = stand_in.requests().at(0);
  EXPECT_EQ(request.path, "/v1/messages");
  // The key keeps its spaces, as in the Bearer header, but travels in a header of its own.
  EXPECT_EQ(request.header("x-api-key"), " ak-1 ");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(request.has_header("authorization"));
  // The history's system entry is left out, and the application's prompt goes into the top-level
  // "system" field. The expected body has no temperature because the catalogue sets none for this
  // provider.
  Json messages = Json::array({history[1], history[2], history[3]});
  EXPECT_EQ(request.body,
            Json({{"max_tokens", 4096}, {"messages", messages}, {"model", "model-1"}, {"system", kExpectedPrompt}})
                .dump());
}

TEST_F(AiProviderTest, AnthropicTextBlocksAreJoinedByLineFeeds) {
  // Blocks that are empty, of another type or without text content add nothing, not even a
  // separator: the second case gives "Two" and not a line feed followed by "Two". Content that is
  // not a list gives an empty reply.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"content":[{"type":"text","text":"One"},{"type":"text","text":"Two"}]})", "One\nTwo"},
      {R"({"content":[{"type":"text","text":""},{"type":"tool_use","id":"t"},{"type":"text","text":"Two"}]})", "Two"},
      {R"({"content":[{"type":"text","text":5}]})", ""},
      {R"({"content":"text"})", ""},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    AiStandIn stand_in(Shape::Anthropic);
    AnthropicRequestsAt endpoint(messages_endpoint_of(stand_in));
    stand_in.queue(CannedAnswer{200, body, {}, {}});
    store_key("anthropic", "ak-1");
    auto reply = ask_provider(settings_for("anthropic", ""), kQuestion, kContext);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->reply, expected);
  }
}

TEST_F(AiProviderTest, AnthropicRefusesBeforeAnyRequest) {
  struct RefusalCase {
    const char* key;
    std::vector<Json> history;
    const char* message;
  };
  // The second history is not empty, but its entries are all system ones, and without them there
  // is no turn left to send.
  const RefusalCase cases[] = {
      {"   ", kQuestion, "Add an Anthropic API key in AI settings."},
      {"ak-1", history_of({{"system", "Only rules"}, {"system", "More rules"}}), "No messages to send."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.message);
    AiStandIn stand_in(Shape::Anthropic);
    AnthropicRequestsAt endpoint(messages_endpoint_of(stand_in));
    store_key("anthropic", c.key);
    auto reply = ask_provider(settings_for("anthropic", stand_in.base_url()), c.history, kContext);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_TRUE(stand_in.requests().empty());
  }
}

TEST_F(AiProviderTest, AnAllSystemHistoryStillReachesAnOpenAiStyleProvider) {
  AiStandIn stand_in(Shape::OpenAi);
  store_key("custom", "");
  auto reply = ask_provider(settings_for("custom", stand_in.base_url()), history_of({{"system", "Only rules"}}),
                            kContext);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The application's prompt and the single history entry. The same kind of history is refused for
  // Anthropic, where system entries are not sent as messages.
  EXPECT_EQ(stand_in.requests().at(0).json()["messages"].size(), 2u);
}

struct StatusCase {
  Shape shape;
  const char* provider;
  int status;
  std::string body;
  std::string expected;
};

TEST_F(AiProviderTest, StatusErrorsQuoteTheStatusAndTheBodysStart) {
  std::string long_body;
  // The quote stops after 2000 characters, not bytes: 2500 two-byte letters are cut to 2000, which
  // is 4000 bytes, and none is split.
  for (int i = 0; i < 2500; ++i) long_body += "\xC3\xA9";  // é, two bytes each
  std::string quoted;
  for (int i = 0; i < 2000; ++i) quoted += "\xC3\xA9";
  const std::string bad_key = R"({"error":{"message":"Incorrect API key provided."}})";
  const std::string rate = R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})";
  // The status line's reason text comes from the code, and 599, which has no standard name, gets a
  // placeholder. An empty body leaves the message ending after the colon and space. The prefix
  // differs between the two API styles.
  const StatusCase cases[] = {
      {Shape::OpenAi, "custom", 401, bad_key, "AI provider error (401 Unauthorized): " + bad_key},
      {Shape::OpenAi, "custom", 429, "{}", "AI provider error (429 Too Many Requests): {}"},
      {Shape::OpenAi, "custom", 500, "oops", "AI provider error (500 Internal Server Error): oops"},
      {Shape::OpenAi, "custom", 599, "", "AI provider error (599 <unknown status code>): "},
      {Shape::OpenAi, "custom", 500, long_body, "AI provider error (500 Internal Server Error): " + quoted},
      {Shape::Anthropic, "anthropic", 429, rate, "Anthropic error (429 Too Many Requests): " + rate},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 60));
    AiStandIn stand_in(c.shape);
    AnthropicRequestsAt endpoint(messages_endpoint_of(stand_in));
    stand_in.queue(CannedAnswer{c.status, c.body, {}, {}});
    // Anthropic refuses a blank key before sending anything, so it needs one here to reach the
    // status error at all.
    store_key(c.provider, c.shape == Shape::Anthropic ? "ak-1" : "");
    auto reply = ask_provider(settings_for(c.provider, stand_in.base_url()), kQuestion, kContext);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.expected);
  }
}

TEST_F(AiProviderTest, ARedirectIsAStatusErrorAndIsNotFollowed) {
  AiStandIn target(Shape::OpenAi);
  AiStandIn stand_in(Shape::OpenAi);
  std::string body = R"({"error":{"message":"moved"}})";
  stand_in.queue(CannedAnswer{302, body, {{"Location", target.base_url() + "/chat/completions"}}, {}});
  store_key("custom", "");
  auto reply = ask_provider(settings_for("custom", stand_in.base_url()), kQuestion, kContext);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "AI provider error (302 Found): " + body);
  EXPECT_TRUE(target.requests().empty());
}

TEST_F(AiProviderTest, TransportAndAnswerFailuresHaveTheirOwnTexts) {
  struct FailureCase {
    const char* name;
    CannedAnswer answer;
    const char* expected;
  };
  // The slow answer waits 3000 ms against a limit of 1000. The 2 MiB bodies show that size is
  // judged first: the spaces are not valid JSON and the error page has status 500, yet both report
  // the size.
  const FailureCase cases[] = {
      {"slow", CannedAnswer{200, R"({"choices":[]})", {}, std::chrono::milliseconds(3000)},
       "The AI provider did not answer within 1 second."},
      {"not JSON", CannedAnswer{200, "<html>busy</html>", {}, {}}, "The AI provider's answer is not valid JSON."},
      {"oversized", CannedAnswer{200, std::string(2 * 1024 * 1024, ' '), {}, {}},
       "The AI provider's answer is too large."},
      {"oversized error page", CannedAnswer{500, std::string(2 * 1024 * 1024, 'e'), {}, {}},
       "The AI provider's answer is too large."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    AiStandIn stand_in(Shape::OpenAi);
    stand_in.queue(c.answer);
    store_key("custom", "");
    // The last argument shortens the time limit for this test, and the expected "1 second" in the
    // timeout text follows from it.
    auto reply = ask_provider(settings_for("custom", stand_in.base_url()), kQuestion, kContext,
                              std::chrono::milliseconds(1000));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.expected);
  }
}

TEST_F(AiProviderTest, UnreachableProvidersAreRefusedWithLibcurlsText) {
  // A self-signed certificate does not chain to a trusted authority, so this server fails at the
  // handshake, while the closed port fails already when connecting.
  AiStandIn tls(Shape::OpenAi, AiStandIn::Transport::SelfSignedTls);
  const std::string urls[] = {tls.base_url(), "http://127.0.0.1:" + std::to_string(closed_port())};
  store_key("custom", "");
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto reply = ask_provider(settings_for("custom", url), kQuestion, kContext);
    ASSERT_FALSE(reply.ok());
    // Only the prefix is fixed. The rest is libcurl's text, which can vary between builds, so the
    // next check just requires that there is some.
    EXPECT_EQ(reply.error().rfind("Could not reach the AI provider: ", 0), 0u) << reply.error();
    EXPECT_GT(reply.error().size(), std::string("Could not reach the AI provider: ").size());
  }
  // The certificate was refused during the handshake: no request was read.
  EXPECT_TRUE(tls.requests().empty());
}

TEST_F(AiProviderTest, AMissingBaseUrlIsRefusedWithTheSettingsText) {
  store_key("custom", "");
  // "custom" has no default address to fall back on, so a blank URL stops the request with the
  // same text that resolve_base_url gives.
  auto reply = ask_provider(settings_for("custom", "  "), kQuestion, kContext);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Set a Base URL for this provider.");
}

}  // namespace
}  // namespace qb
