// One request to the AI provider that the settings name as active: the
// OpenAI-style chat-completions protocol, or Anthropic's messages protocol
// when the catalogue says so. The key is read from the credential store for
// each request and goes nowhere but into the request's header.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ai/provider_http.h"
#include "common/json.h"
#include "common/result.h"
#include "settings/store.h"

namespace qb {

// What the user sees of an answer and the one statement it proposes (empty
// when none).
struct ProviderReply {
  std::string reply;
  std::string sql;
};

// The instructions sent ahead of the conversation; `context` describes the
// connected database in one or two lines.
std::string ai_system_prompt(const std::string& context);

// `history` holds {role, content} objects, oldest first. Fails with the text
// the user sees: settings, key, transport, provider status or answer format.
Result<ProviderReply> ask_provider(const AiSettings& settings, const std::vector<Json>& history,
                                   const std::string& context,
                                   std::chrono::milliseconds timeout = kProviderTimeout);

}  // namespace qb
