// The HTTP side of the Elasticsearch engine: building the client of one
// connection, sending its GET and POST requests through one reused libcurl
// handle, and reading every answer into a JSON value or one English message.
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "common/command_stop.h"
#include "common/http_status.h"
#include "common/json_depth.h"
#include "common/text.h"
#include "dialects/elasticsearch_dialect.h"

namespace qb {

struct EsHttp {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
};

void EsHttpDeleter::operator()(EsHttp* http) const {
  if (http == nullptr) return;
  if (http->easy != nullptr) curl_easy_cleanup(http->easy);
  curl_slist_free_all(http->headers);
  delete http;
}

namespace {

constexpr std::uint16_t kDefaultPort = 9200;
constexpr long kRequestTimeoutSeconds = 60;
constexpr const char* kDefaultClusterName = "elasticsearch";
// Deeper replies are refused before anything walks them recursively.
constexpr std::size_t kMaxReplyNesting = 512;
// Larger reads than libcurl's 16 KiB default: a mapping or a page of
// documents arrives in a few reads instead of hundreds.
constexpr long kReceiveBufferBytes = 256 * 1024;
// The largest room of a body that a client keeps for its next answer: an
// export's answer fits it, and an idle connection holds no more.
constexpr std::size_t kKeptBodyBytes = std::size_t{4} << 20;

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = encoded != nullptr ? encoded : "";
  g_free(encoded);
  return out;
}

constexpr const char* kCredentialsInHost =
    "Enter the user name and password in their own fields, not in the host.";

// True when the authority part of the host, from `start` to the first "/",
// "?" or "#", holds an "@".
bool has_user_info(const std::string& host, std::size_t start) {
  std::size_t end = host.find_first_of("/?#", start);
  std::string_view authority = std::string_view(host).substr(start, end == std::string::npos ? end : end - start);
  return authority.find('@') != std::string_view::npos;
}

bool is_header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Called by libcurl on the command thread while a request lasts (about once
// a second even while the cluster is silent): a stop of the running command
// aborts the transfer.
int abort_when_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stop_requested() ? 1 : 0; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The handle every request of the connection reuses: default headers, the
// time-out, only http and https, no redirect following and verified
// certificates (libcurl's defaults, set here so that no one relies on them).
Status build_http(EsClient& client) {
  init_curl_once();
  std::unique_ptr<EsHttp, EsHttpDeleter> http(new EsHttp);
  http->easy = curl_easy_init();
  if (http->easy == nullptr) return fail("HTTP client: libcurl could not create a handle.");
  http->headers = curl_slist_append(http->headers, "Content-Type: application/json");
  // libcurl would otherwise wait for "100 Continue" before sending a larger body.
  http->headers = curl_slist_append(http->headers, "Expect:");
  if (!client.authorization.empty()) {
    http->headers = curl_slist_append(http->headers, ("Authorization: " + client.authorization).c_str());
  }
  if (http->headers == nullptr) return fail("HTTP client: out of memory.");
  CURL* easy = http->easy;
  bool set = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, http->headers) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_TIMEOUT, kRequestTimeoutSeconds) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, abort_when_stopped) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!set) return fail("HTTP client: libcurl refused an option.");
  client.http = std::move(http);
  return {};
}

struct Exchange {
  CURL* easy = nullptr;
  std::size_t max_bytes = kEsMaxReplyBytes;
  std::string body;
  bool headers_done = false;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t bytes = size * count;
  if (exchange->body.size() + bytes > exchange->max_bytes) {
    exchange->too_large = true;
    return 0;  // stops the transfer
  }
  if (exchange->body.empty()) {
    // A declared length is reserved at once, so that a large body is not
    // copied at every doubling of its buffer.
    curl_off_t length = -1;
    curl_easy_getinfo(exchange->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::size_t>(length) <= exchange->max_bytes) {
      exchange->body.reserve(static_cast<std::size_t>(length));
    }
  }
  exchange->body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") exchange->headers_done = true;
  return size * count;
}

std::string too_large_message(std::size_t max_bytes) {
  return "Could not read Elasticsearch response: the reply is larger than the limit of " +
         std::to_string(max_bytes / (1024 * 1024)) + " MiB.";
}

// One answer as received: its status and its body.
struct RawReply {
  long status = 0;
  std::string body;
};

// Sends one request, reading at most `max_bytes` of body; `post_body` is
// null for GET.
Result<RawReply> send_raw(EsClient& client, const std::string& path, const std::string* post_body,
                          std::size_t max_bytes) {
  if (!client.http) QB_TRY_STATUS(build_http(client));
  CURL* easy = client.http->easy;
  Exchange exchange;
  exchange.body = std::move(client.spare_body);
  exchange.body.clear();
  exchange.easy = easy;
  exchange.max_bytes = max_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string url = client.base_url + path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  // A declared length over the limit stops the transfer before the body.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(exchange.max_bytes));
  if (post_body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail(kStopped);
  if (code != CURLE_OK) {
    if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(too_large_message(exchange.max_bytes));
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    if (exchange.headers_done) return fail("Could not read Elasticsearch response: " + reason);
    return fail("Elasticsearch request failed: " + reason);
  }
  RawReply reply;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(exchange.body);
  return reply;
}

Result<Json> send(EsClient& client, const std::string& path, const std::string* post_body, std::size_t max_bytes) {
  auto reply = send_raw(client, path, post_body, max_bytes);
  if (!reply) return reply.take_error();
  return es_parse_response(reply->status, reply->body);
}

// The message of a failed answer: error.reason, else error as text, else
// the whole body.
std::string failure_message(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_object() && !json_nests_deeper_than(parsed, kMaxReplyNesting)) {
    auto error = parsed.find("error");
    if (error != parsed.end()) {
      if (error->is_object()) {
        auto reason = error->find("reason");
        if (reason != error->end() && reason->is_string()) return reason->get<std::string>();
      }
      if (error->is_string()) return error->get<std::string>();
    }
  }
  return body;
}

}  // namespace

Result<Json> es_parse_response(long status, const std::string& body) {
  if (status < 200 || status > 299) {
    return fail("Elasticsearch HTTP " + http_status_text(status) + ": " + failure_message(body));
  }
  if (is_blank(body)) return Json(nullptr);
  try {
    Json value = Json::parse(body);
    if (json_nests_deeper_than(value, kMaxReplyNesting)) {
      return fail("Invalid JSON from Elasticsearch: the reply nests deeper than " + std::to_string(kMaxReplyNesting) +
                  " levels.");
    }
    return value;
  } catch (const Json::exception& error) {
    return fail(std::string("Invalid JSON from Elasticsearch: ") + error.what());
  }
}

Result<std::string> es_base_url(const std::string& host, std::uint16_t port) {
  std::string trimmed = trim(host);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return fail("Host is required.");
  bool has_scheme = trimmed.starts_with("http://") || trimmed.starts_with("https://");
  // A user name and password inside the host would be saved with the
  // profile's host in config.json and sent by libcurl on its own.
  if (has_user_info(trimmed, has_scheme ? trimmed.find("//") + 2 : 0)) return fail(kCredentialsInHost);
  if (has_scheme) return trimmed;
  return "http://" + trimmed + ":" + std::to_string(port == 0 ? kDefaultPort : port);
}

Result<std::string> es_authorization(const std::string& user, const std::string& password) {
  if (!user.empty()) return "Basic " + base64(user + ":" + password);
  if (password.empty()) return std::string();
  if (!is_header_safe(password)) return fail("Invalid API key header: failed to parse header value");
  return "ApiKey " + password;
}

Result<std::unique_ptr<EsClient>> es_connect(const std::string& host, std::uint16_t port, const std::string& user,
                                             const std::string& password) {
  auto base_url = es_base_url(host, port);
  if (!base_url) return base_url.take_error();
  auto authorization = es_authorization(user, password);
  if (!authorization) return authorization.take_error();
  auto client = std::make_unique<EsClient>();
  client->base_url = std::move(*base_url);
  client->authorization = std::move(*authorization);
  QB_TRY_STATUS(build_http(*client));
  auto root = es_get(*client, "/");
  if (!root) return root.take_error();
  auto name = root->is_object() ? root->find("cluster_name") : root->end();
  client->cluster_name = root->is_object() && name != root->end() && name->is_string() ? name->get<std::string>()
                                                                                       : kDefaultClusterName;
  return client;
}

Result<Json> es_get(EsClient& client, const std::string& path) {
  return send(client, path, nullptr, client.max_reply_bytes);
}

Result<Json> es_get_within(EsClient& client, const std::string& path, std::size_t max_bytes) {
  return send(client, path, nullptr, std::min(client.max_reply_bytes, max_bytes));
}

Result<std::string> es_get_body(EsClient& client, const std::string& path) {
  auto reply = send_raw(client, path, nullptr, client.max_reply_bytes);
  if (!reply) return reply.take_error();
  if (reply->status < 200 || reply->status > 299) return es_parse_response(reply->status, reply->body).take_error();
  return std::move(reply->body);
}

Result<std::string> es_post_body(EsClient& client, const std::string& path, const Json& body) {
  std::string text = dump_json(body);
  auto reply = send_raw(client, path, &text, client.max_reply_bytes);
  if (!reply) return reply.take_error();
  if (reply->status < 200 || reply->status > 299) return es_parse_response(reply->status, reply->body).take_error();
  return std::move(reply->body);
}

Result<Json> es_post_json(EsClient& client, const std::string& path, const Json& body) {
  std::string text = dump_json(body);
  return send(client, path, &text, client.max_reply_bytes);
}

void es_keep_body_room(EsClient& client, std::string body) {
  if (body.capacity() <= kKeptBodyBytes && body.capacity() > client.spare_body.capacity()) {
    client.spare_body = std::move(body);
  }
}

std::string es_escape_index_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace qb
