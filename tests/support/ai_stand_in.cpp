/*
 * Answers HTTP requests on a loopback port from one worker thread, one connection and one request
 * at a time. serve accepts a client and handle takes it through the exchange: read the request,
 * record it, choose an answer, wait out its delay, write it and close. The queue of answers and
 * the record of requests are shared with the test's thread and guarded by mutex_. A request that
 * refuse_malformed turns down gets an error and leaves the queue as it was.
 */
#include "support/ai_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace qb::test {
namespace {

std::string lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A throwaway key and certificate for 127.0.0.1, signed by itself, so that a
// client that verifies certificates refuses the connection.
SSL_CTX* self_signed_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Versions count from zero here, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, cert);
  SSL_CTX_use_PrivateKey(context, key);
  // The context holds its own references to both, so the local ones are dropped. The context
  // itself goes to the caller, who frees it.
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

// One accepted connection, plain or over TLS.
class Channel {
 public:
  Channel(int fd, SSL* tls) : fd_(fd), tls_(tls) {}
  ~Channel() {
    if (tls_) {
      SSL_shutdown(tls_);
      SSL_free(tls_);
    }
    ::close(fd_);
  }
  long read(char* buffer, std::size_t size) {
    if (tls_) return SSL_read(tls_, buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }
  // Stops at the first failure: a client that gave up is no error here.
  bool write(const std::string& data) {
    std::size_t sent = 0;
    // One call may take only part of the data, hence the loop. On a plain connection MSG_NOSIGNAL
    // turns a vanished client into an error return, where SIGPIPE would end the test executable.
    while (sent < data.size()) {
      long done = tls_ ? SSL_write(tls_, data.data() + sent, static_cast<int>(data.size() - sent))
                       : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (done <= 0) return false;
      sent += static_cast<std::size_t>(done);
    }
    return true;
  }

 private:
  int fd_;
  SSL* tls_;
};

// Fails when the client closes, breaks off or stays silent past the receive limit before the whole
// request is in. Bytes read beyond the blank line are the start of the body and are kept for it.
bool read_request(Channel& channel, RecordedRequest& request) {
  std::string data;
  char buffer[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    long got = channel.read(buffer, sizeof buffer);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  std::size_t space = request_line.find(' ');
  request.method = request_line.substr(0, space);
  // For "POST /v1/messages HTTP/1.1" the spaces are at 4 and 17, so the path is the 12 characters
  // from index 5.
  request.path = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    // The value is kept as sent after the one blank that follows the colon,
    // so that tests see blanks at either end of a key.
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      // A repeated header keeps its last value.
      request.headers[lower(line.substr(0, colon))] = value;
    }
    pos = next + 2;
  }
  // A client that sends this header may hold its body back until it hears the interim reply, so
  // the reply has to go out before the loop that waits for the body.
  if (lower(request.header("expect")) == "100-continue") channel.write("HTTP/1.1 100 Continue\r\n\r\n");
  std::size_t length = request.has_header("content-length") ? std::stoul(request.header("content-length")) : 0;
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    long got = channel.read(buffer, sizeof buffer);
    if (got <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

std::string response_text(const CannedAnswer& answer) {
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
  text += "Content-Type: application/json\r\nConnection: close\r\n";
  text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  return text + "\r\n" + answer.body;
}

}  // namespace

AiStandIn::AiStandIn(Shape shape, Transport transport) : shape_(shape), transport_(transport) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below tells which one it was.
  address.sin_port = 0;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error("the AI stand-in could not listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (transport_ == Transport::SelfSignedTls) tls_context_ = self_signed_context();
  // Started last, because serve uses the listener and the TLS context from the other thread
  // straight away.
  thread_ = std::thread([this] { serve(); });
}

AiStandIn::~AiStandIn() {
  stopping_ = true;
  wake_.notify_all();
  // The thread polls the listener and may use the TLS context, so both are released only after the
  // join.
  thread_.join();
  ::close(listener_);
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string AiStandIn::base_url() const {
  return std::string(transport_ == Transport::SelfSignedTls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(port_);
}

void AiStandIn::queue(CannedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void AiStandIn::queue_text(const std::string& text) { queue(CannedAnswer{200, text_body(text), {}, {}}); }

std::vector<RecordedRequest> AiStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string AiStandIn::text_body(const std::string& text) const {
  if (shape_ == Shape::Anthropic) {
    return Json{{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}.dump();
  }
  return Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

std::string AiStandIn::error_body(const std::string& message) const {
  if (shape_ == Shape::Anthropic) {
    return Json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}.dump();
  }
  return Json{{"error", {{"message", message}}}}.dump();
}

void AiStandIn::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms limit lets an idle thread notice stopping_ soon; without it the destructor's join
    // would wait for one more client.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) handle(client);
  }
}

void AiStandIn::handle(int client) {
  // Each receive gives up after 5 seconds, those of the TLS handshake included, so a client that
  // connects and sends nothing cannot hold the only thread, and with it the join, forever.
  timeval limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* tls = nullptr;
  if (tls_context_) {
    tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(tls, client);
    // A client that refuses the certificate during the handshake ends here, before anything is
    // recorded. No Channel owns the session and the descriptor yet, so they are released by hand.
    if (SSL_accept(tls) <= 0) {
      SSL_free(tls);
      ::close(client);
      return;
    }
  }
  Channel channel(client, tls);
  RecordedRequest request;
  if (!read_request(channel, request)) return;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is chosen and delayed, so a test can see the request while its
    // answer is still pending, and refused requests show up too.
    requests_.push_back(request);
  }
  CannedAnswer answer = next_answer(request);
  pause(answer.delay);
  if (!stopping_) channel.write(response_text(answer));
}

CannedAnswer AiStandIn::next_answer(const RecordedRequest& request) {
  CannedAnswer answer;
  if (refuse_malformed(request, answer)) return answer;
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return CannedAnswer{200, text_body("(no answer queued)"), {}, {}};
  answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

// The checks the public APIs make before they answer, so that a request the
// real provider would refuse is refused here as well.
bool AiStandIn::refuse_malformed(const RecordedRequest& request, CannedAnswer& answer) const {
  auto refuse = [&](int status, const std::string& message) {
    answer = CannedAnswer{status, error_body(message), {}, {}};
    return true;
  };
  // A body that does not parse becomes a discarded value, which is no object and so meets the 400
  // answers below.
  Json body = request.json();
  if (shape_ == Shape::OpenAi) {
    const std::string suffix = "/chat/completions";
    // The size test comes first, as the subtraction would wrap for a shorter path.
    // "/v1/chat/completions" has 20 characters and the suffix 17, so the comparison starts at 3.
    bool path_ok = request.path.size() >= suffix.size() &&
                   request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (request.method != "POST" || !path_ok) return refuse(404, "Unknown request URL: " + request.path);
    if (!body.is_object() || !body.contains("model") || !body.contains("messages")) {
      return refuse(400, "We could not parse the JSON body of your request.");
    }
    return false;
  }
  if (request.method != "POST" || request.path != "/v1/messages") return refuse(404, "Not found");
  // The checks run in this order, so a request with several faults gets the answer for the first.
  // A blank key counts as present, while a blank version is refused.
  if (!request.has_header("x-api-key")) return refuse(401, "x-api-key header is required");
  if (request.header("anthropic-version").empty()) return refuse(400, "anthropic-version header is required");
  if (!body.is_object()) return refuse(400, "There was an error parsing the body of your request.");
  if (!body.contains("max_tokens")) return refuse(400, "max_tokens: Field required");
  if (!body.contains("messages") || !body["messages"].is_array()) return refuse(400, "messages: Field required");
  for (const Json& message : body["messages"]) {
    // A message that is no object or has no role yields null, which equals neither name and is
    // refused just as a role of "system" is.
    Json role = message.is_object() && message.contains("role") ? message["role"] : Json();
    if (role != "user" && role != "assistant") {
      return refuse(400, "messages: Unexpected role. Allowed roles are \"user\" or \"assistant\".");
    }
  }
  return false;
}

void AiStandIn::pause(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // The wait lets go of mutex_, so the test can queue answers and read the requests during a long
  // delay.
  wake_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

}  // namespace qb::test
