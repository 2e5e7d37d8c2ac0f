/*
 * Turns a conversation into one HTTP exchange with the active provider and reads the answer back.
 * ask_provider gathers id, config, catalogue entry, model and key into a ProviderRequest; one of
 * two protocol functions then builds the JSON body, posts it and extracts the answer's text. Error
 * text and answer text both pass through without_key before they leave, and only then is the
 * answer split into visible reply and proposed SQL. Results carry failures at each step, and the
 * first failure ends the request.
 */
#include "ai/provider.h"

#include <string_view>

#include "ai/anthropic_endpoint.h"
#include "ai/proposed_sql.h"
#include "common/http_status.h"
#include "common/text.h"
#include "settings/ai_catalog.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"

namespace qb {
namespace {

// Applies only to the OpenAI-style request, and only when the catalogue entry names no
// temperature.
constexpr double kDefaultTemperature = 0.2;
// Caps the length of the reply. If its only sql block is cut off here, the closing fence is
// missing and no statement is extracted.
constexpr int kAnthropicMaxTokens = 4096;
constexpr const char* kAnthropicVersion = "2023-06-01";
// A provider's error page can be long; the user sees its start.
constexpr std::size_t kMaxQuotedBodyChars = 2000;

// What both protocol functions need for one request. `meta` is null when the catalogue does not
// know `id`; the request then goes out in the OpenAI style with the default temperature.
struct ProviderRequest {
  std::string id;
  AiProviderConfig config;
  const ProviderMeta* meta = nullptr;
  std::string model;
  std::string key;
};

// A blank stored model falls back to the catalogue's default. Without a catalogue entry the result
// is empty and is sent that way.
std::string chosen_model(const AiProviderConfig& config, const ProviderMeta* meta) {
  if (!is_blank(config.model)) return config.model;
  return meta != nullptr ? meta->default_model : std::string();
}

Json chat_message(const std::string& role, const std::string& content) {
  return Json{{"role", role}, {"content", content}};
}

// A non-object, a missing member and a member that is not a string all give the empty text, so a
// malformed answer does not raise a JSON exception.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The body may hold arbitrary bytes, so it is made valid UTF-8 before its characters are counted
// and cut.
std::string status_error(const char* prefix, const ProviderHttpReply& reply) {
  std::string body = truncate_chars(to_valid_utf8(reply.body), kMaxQuotedBodyChars);
  return std::string(prefix) + " (" + http_status_text(reply.status) + "): " + body;
}

// What stands in a text for the key, wherever a provider echoed it.
constexpr std::string_view kHiddenKey = "[API key hidden]";

// The search resumes behind the inserted marker, 16 characters on. A key such as "API", which
// occurs in the marker itself, would otherwise be found again without end. `from` must not be
// empty, because an empty text matches at every position; without_key checks this.
void replace_all(std::string& text, const std::string& from) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + kHiddenKey.size())) {
    text.replace(at, from.size(), kHiddenKey);
  }
}

// The text with every occurrence of the key, as sent or as written inside a
// JSON string, replaced, so that no text the host passes on shows it.
std::string without_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  // A key a"b is dumped as "a\"b" with outer quotes. Dropping the first and last character leaves
  // a\"b, the form it takes inside an echoed JSON body.
  std::string json_form = dump_json(Json(key));
  json_form = json_form.substr(1, json_form.size() - 2);
  replace_all(text, key);
  if (json_form != key) replace_all(text, json_form);
  return text;
}

// Redirects are not followed, so a 301 arrives here as a plain status and counts as a failure.
bool is_success(long status) { return status >= 200 && status <= 299; }

Result<Json> parse_answer(const std::string& body) {
  // With exceptions off, bad input yields a discarded value, which the next line turns into an
  // error.
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("The AI provider's answer is not valid JSON.");
  return parsed;
}

// The content of the first choice's message; empty when the answer has none.
std::string openai_answer_text(const Json& answer) {
  if (!answer.is_object()) return {};
  auto choices = answer.find("choices");
  // The emptiness test must precede the index below: reading past the end of a const JSON array is
  // undefined.
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return {};
  const Json& first = (*choices)[0];
  if (!first.is_object() || !first.contains("message")) return {};
  return text_member(first["message"], "content");
}

// The text blocks of the answer joined by line feeds; other blocks are left out.
std::string anthropic_answer_text(const Json& answer) {
  if (!answer.is_object()) return {};
  auto content = answer.find("content");
  if (content == answer.end() || !content->is_array()) return {};
  std::string text;
  for (const Json& block : *content) {
    if (!block.is_object() || text_member(block, "type") != "text") continue;
    auto piece = block.find("text");
    if (piece == block.end() || !piece->is_string()) continue;
    // The line feed goes only between pieces: "a" and "b" give "a\nb", and an empty first piece
    // adds no leading line.
    if (!text.empty()) text += '\n';
    text += piece->get<std::string>();
  }
  return text;
}

Result<std::string> ask_openai_style(const ProviderRequest& request, const std::vector<Json>& history,
                                     const std::string& system_prompt, std::chrono::milliseconds timeout) {
  auto base_url = resolve_base_url(request.id, request.config.base_url, request.config.product_id);
  if (!base_url) return base_url.take_error();
  // Works on a copy so that trailing slashes can go: a base ending in /v1// becomes one ending in
  // /v1/chat/completions.
  std::string url = *base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/chat/completions";

  // The test is for presence, not value, so a catalogue temperature of 0 is still used.
  double temperature = request.meta != nullptr && request.meta->temperature ? *request.meta->temperature
                                                                             : kDefaultTemperature;
  // Json::array makes a list of one explicitly; plain braces around a single object could be taken
  // as that object. The instructions must come before the history.
  Json messages = Json::array({chat_message("system", system_prompt)});
  for (const Json& entry : history) {
    messages.push_back(chat_message(text_member(entry, "role"), text_member(entry, "content")));
  }
  Json body{{"messages", std::move(messages)}, {"model", request.model}, {"temperature", temperature}};

  std::vector<std::string> headers;
  // Providers that need no key (a local server) get no authorisation header.
  if (!is_blank(request.key)) headers.push_back("Authorization: Bearer " + request.key);
  auto reply = post_provider_json(url, headers, dump_json(body), timeout);
  if (!reply) return reply.take_error();
  if (!is_success(reply->status)) return fail(status_error("AI provider error", *reply));
  auto answer = parse_answer(reply->body);
  if (!answer) return answer.take_error();
  // An answer without usable text is still a success, with an empty string.
  return openai_answer_text(*answer);
}

Result<std::string> ask_anthropic(const ProviderRequest& request, const std::vector<Json>& history,
                                  const std::string& system_prompt, std::chrono::milliseconds timeout) {
  // This protocol cannot work without a key, so a blank one fails before anything is sent.
  if (is_blank(request.key)) return fail("Add an Anthropic API key in AI settings.");
  // The messages API takes only user and assistant turns; the instructions
  // travel in `system`.
  Json messages = Json::array();
  for (const Json& entry : history) {
    std::string role = text_member(entry, "role");
    if (role == "user" || role == "assistant") messages.push_back(chat_message(role, text_member(entry, "content")));
  }
  // Checked after the filter: a history holding only other roles, such as system, ends here too.
  if (messages.empty()) return fail("No messages to send.");

  Json body{{"max_tokens", kAnthropicMaxTokens},
            {"messages", std::move(messages)},
            {"model", request.model},
            {"system", system_prompt}};
  std::vector<std::string> headers = {"x-api-key: " + request.key,
                                      std::string("anthropic-version: ") + kAnthropicVersion};
  // The messages API has one address; a base URL in the settings is not used.
  auto reply = post_provider_json(anthropic_messages_url(), headers, dump_json(body), timeout);
  if (!reply) return reply.take_error();
  if (!is_success(reply->status)) return fail(status_error("Anthropic error", *reply));
  auto answer = parse_answer(reply->body);
  if (!answer) return answer.take_error();
  return anthropic_answer_text(*answer);
}

}  // namespace

// Places the context between the opening sentence and the rules. The sql fence requested here is
// the tag that extract_proposed_sql looks for first, so the two must change together.
std::string ai_system_prompt(const std::string& context) {
  static constexpr const char* kLinesAfterContext[] = {
      "Rules:",
      "- Propose at most ONE SQL statement, read-only (SELECT / SHOW / DESCRIBE / EXPLAIN / WITH / PRAGMA).",
      "- Prefer LIMIT 50 or less.",
      "- Reply briefly in plain language, then optionally include a fenced sql block.",
      "- Never suggest INSERT/UPDATE/DELETE/DDL.",
      "Format:",
      "<short answer>",
      "```sql",
      "SELECT ...",
      "```",
  };
  std::string prompt = "You are Quillbox, a friendly read-only SQL assistant for local databases.\n" + context;
  for (const char* line : kLinesAfterContext) prompt += std::string("\n") + line;
  return prompt;
}

Result<ProviderReply> ask_provider(const AiSettings& settings, const std::vector<Json>& history,
                                   const std::string& context, std::chrono::milliseconds timeout) {
  ProviderRequest request;
  request.id = settings.active_provider;
  request.config = active_provider_config(settings);
  request.meta = find_provider(request.id);
  request.model = chosen_model(request.config, request.meta);
  auto key = secret_get(ai_key_account(request.id));
  // A failed read of the credential store ends the request. An empty key does not: whether one is
  // needed is left to the protocol functions.
  if (!key) return key.take_error();
  request.key = std::move(*key);
  // The key becomes part of a header line, which a line break inside it would split in two.
  if (holds_control_character(request.key)) return fail(kAiKeyControlRefusal);

  std::string system_prompt = ai_system_prompt(context);
  // An id missing from the catalogue takes the OpenAI path, because `meta` is tested before its
  // protocol is read.
  bool anthropic = request.meta != nullptr && request.meta->protocol == "anthropic";
  auto answer = anthropic ? ask_anthropic(request, history, system_prompt, timeout)
                          : ask_openai_style(request, history, system_prompt, timeout);
  // Error texts quote the provider's body, which may echo the key.
  if (!answer) return fail(without_key(answer.error(), request.key));
  std::string text = without_key(std::move(*answer), request.key);
  // Both parts come from the text with the key already hidden. The SQL must be read from the
  // unstripped text, since strip_code_fences removes the very block that holds it.
  return ProviderReply{strip_code_fences(text), extract_proposed_sql(text)};
}

}  // namespace qb
