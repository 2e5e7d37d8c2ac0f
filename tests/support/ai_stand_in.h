// A loopback stand-in for an AI provider's HTTP API, for tests: it listens on
// a free port of 127.0.0.1, records every request, and answers in the shape
// of the OpenAI-style chat-completions API or of Anthropic's messages API.
// Tests queue the answers (text, error status, slow, oversized, redirect);
// it can also speak TLS with a self-signed certificate that no client trusts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"

namespace qb::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  Json json() const { return Json::parse(body, nullptr, false); }
};

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
};

class AiStandIn {
 public:
  enum class Shape { OpenAi, Anthropic };
  enum class Transport { Plain, SelfSignedTls };

  explicit AiStandIn(Shape shape, Transport transport = Transport::Plain);
  ~AiStandIn();
  AiStandIn(const AiStandIn&) = delete;
  AiStandIn& operator=(const AiStandIn&) = delete;

  // "http://127.0.0.1:PORT" (or https), with no trailing slash.
  std::string base_url() const;

  // Answers are served in the order queued; with the queue empty the stand-in
  // answers with a reply text of "(no answer queued)".
  void queue(CannedAnswer answer);
  void queue_text(const std::string& text);

  std::vector<RecordedRequest> requests() const;

  // Bodies in the provider's own shape.
  std::string text_body(const std::string& text) const;
  std::string error_body(const std::string& message) const;

 private:
  void serve();
  void handle(int client);
  CannedAnswer next_answer(const RecordedRequest& request);
  // The provider's own refusal of a malformed request, if any.
  bool refuse_malformed(const RecordedRequest& request, CannedAnswer& answer) const;
  void pause(std::chrono::milliseconds delay);

  Shape shape_;
  Transport transport_;
  int listener_ = -1;
  int port_ = 0;
  void* tls_context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CannedAnswer> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace qb::test
