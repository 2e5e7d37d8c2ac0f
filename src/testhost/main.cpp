// quillbox-testhost: the host core and the embedded page served over HTTP on
// 127.0.0.1, so that the real page and the real host can be driven from a
// browser or a script. Built with the app, never installed.
//
// Contract: `--port N` (0 or absent: a free port); prints
// QUILLBOX_TESTHOST_URL=http://127.0.0.1:PORT/ and QUILLBOX_TESTHOST_TOKEN=...
// once listening; GET / and GET /<asset> serve the page (index.html with the
// injected interface first); POST /invoke/<command> with X-Quillbox-Token
// and a JSON object body answers 200 with the JSON answer or 400 with the
// rejection text as a JSON string; a wrong token or a foreign Origin gets
// 403, and so does any request whose Host is not 127.0.0.1:PORT itself.
// Pickers answer $QUILLBOX_TESTHOST_PICK (the dump picker
// $QUILLBOX_TESTHOST_PICK_SQL when set) or null; the opener records
// addresses, listed by GET /__opened. Commands run one at a time in arrival
// order on a command thread, as in the window, so POST /invoke/command_stop
// (answered at once) stops the one that runs. SIGTERM and SIGINT end it,
// stopping the running command first.
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "common/text.h"
#include "lib.h"
#include "shell/command_worker.h"

namespace qb {
namespace {

class TestPlatform : public HostPlatform {
 public:
  std::vector<std::string> opened;

  std::optional<std::string> pick_file(const PickerSpec& picker) override {
    // The dump picker may answer its own file, so that one run can pick a
    // SQLite file and a dump.
    const char* dump = std::getenv("QUILLBOX_TESTHOST_PICK_SQL");
    if (dump && picker.title == sql_dump_picker_spec().title) return std::string(dump);
    const char* pick = std::getenv("QUILLBOX_TESTHOST_PICK");
    if (!pick) return std::nullopt;
    return std::string(pick);
  }
  // Called on the command thread; the list is the main loop's.
  void open_url(const std::string& url) override {
    run_on_main_thread([&] { opened.push_back(url); });
  }
};

// How long the ending test host waits for its stopped command.
constexpr std::chrono::seconds kStopOnEndWait{15};

struct TestHost {
  AppState* state = nullptr;
  TestPlatform platform;
  std::string token;
  std::string origin;
  std::string authority;  // "127.0.0.1:PORT", the only Host answered
  GMainLoop* loop = nullptr;
  std::unique_ptr<CommandWorker> worker;
};

std::string random_token() {
  std::string token;
  for (int part = 0; part < 2; ++part) {
    for (char c : uuid_v4()) {
      if (c != '-') token += c;
    }
  }
  return token;
}

void respond(SoupServerMessage* message, guint status, const std::string& body, const char* type) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
}

void respond_json(SoupServerMessage* message, guint status, const OrderedJson& value) {
  respond(message, status, dump_json(value), "application/json");
}

// The page gets the injected interface, carried over HTTP, before any of its
// own scripts.
std::string with_injected_interface(const std::string& html, const std::string& token) {
  std::string script = "<script>window.__QUILLBOX_HTTP_TRANSPORT__ = " + dump_json(Json{{"token", token}}) + ";\n" +
                       host_resource("injected.js").value_or("") + "</script>";
  const std::size_t head = html.find("<head");
  const std::size_t head_end = head == std::string::npos ? std::string::npos : html.find('>', head);
  if (head_end == std::string::npos) return script + html;
  return html.substr(0, head_end + 1) + script + html.substr(head_end + 1);
}

// A call runs only with the right token and from no origin but our own.
bool is_authorised(const TestHost& host, SoupServerMessage* message) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin && host.origin != origin) return false;
  const char* token = soup_message_headers_get_one(headers, "X-Quillbox-Token");
  return token && host.token == token;
}

std::optional<Json> call_arguments(SoupServerMessage* message) {
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  Json args = Json::parse(std::string(data ? data : "", size), nullptr, false);
  g_bytes_unref(body);
  // A body that is not JSON is the raw-bytes payload of the channel.
  if (args.is_discarded()) return std::nullopt;
  return args;
}

void send_call_reply(SoupServerMessage* message, CommandReply& reply) {
  // The reply's text goes to the response as it is, without a copy.
  GBytes* text = take_reply_text(reply).release_bytes();
  const std::size_t size = g_bytes_get_size(text);
  soup_server_message_set_status(message, reply.resolved ? 200 : 400, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_set_content_type(headers, "application/json", nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_body_append_bytes(soup_server_message_get_response_body(message), text);
  g_bytes_unref(text);
  return_reply_memory(size);
}

// The call runs on the command thread while its message waits, paused; the
// answer is sent from the main loop, which owns the message.
void serve_invoke(TestHost& host, SoupServerMessage* message, const std::string& path) {
  if (std::strcmp(soup_server_message_get_method(message), "POST") != 0) {
    respond_json(message, 405, OrderedJson("Use POST."));
    return;
  }
  char* command = g_uri_unescape_string(path.c_str() + std::strlen("/invoke/"), nullptr);
  const std::string name = command ? command : "";
  g_free(command);
  if (on_call_arrival(host.state, name) == Arrival::AnswerNow) {
    CommandReply reply = route_host_call(host.state, host.platform, name, call_arguments(message));
    send_call_reply(message, reply);
    return;
  }
  soup_server_message_pause(message);
  g_object_ref(message);
  host.worker->post([&host, message, name, args = call_arguments(message)] {
    auto reply = std::make_shared<CommandReply>(route_host_call(host.state, host.platform, name, args));
    post_to_main_thread([message, reply] {
      send_call_reply(message, *reply);
      soup_server_message_unpause(message);
      g_object_unref(message);
    });
  });
}

void serve_asset(TestHost& host, SoupServerMessage* message, const std::string& path) {
  auto asset = page_asset(path);
  if (!asset) {
    respond(message, 404, "Not found", "text/plain; charset=utf-8");
    return;
  }
  const std::string type = asset_mime_type(path);
  const bool start_page = path == "/" || path == "/index.html";
  if (start_page) *asset = with_injected_interface(*asset, host.token);
  respond(message, 200, *asset, type.c_str());
  // The page runs under the window's policy here too, with the injected
  // interface allowed as one more inline script.
  if (start_page) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Security-Policy",
                                 page_content_security_policy(*asset).c_str());
  }
}

// A page served under any other name (a DNS name rebound to 127.0.0.1) would
// count as another origin and could read the page and its token.
bool is_own_host(const TestHost& host, SoupServerMessage* message) {
  const char* name = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
  return name && host.authority == name;
}

void on_request(SoupServer*, SoupServerMessage* message, const char* raw_path, GHashTable*, gpointer data) {
  TestHost& host = *static_cast<TestHost*>(data);
  if (!is_own_host(host, message)) {
    respond(message, 403, "Forbidden.", "text/plain; charset=utf-8");
    return;
  }
  const std::string path = raw_path ? raw_path : "/";
  const bool is_call = path.rfind("/invoke/", 0) == 0 || path == "/__opened";
  if (is_call && !is_authorised(host, message)) {
    respond_json(message, 403, OrderedJson("Forbidden."));
    return;
  }
  if (path == "/__opened") {
    respond_json(message, 200, OrderedJson(host.platform.opened));
  } else if (path.rfind("/invoke/", 0) == 0) {
    serve_invoke(host, message, path);
  } else if (std::strcmp(soup_server_message_get_method(message), "GET") == 0) {
    serve_asset(host, message, path);
  } else {
    respond(message, 405, "Method not allowed", "text/plain; charset=utf-8");
  }
}

gboolean on_stop_signal(gpointer data) {
  g_main_loop_quit(static_cast<TestHost*>(data)->loop);
  return G_SOURCE_REMOVE;
}

[[noreturn]] void end_start_up(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

guint16 requested_port(int argc, char** argv) {
  for (int index = 1; index + 1 < argc; ++index) {
    if (std::strcmp(argv[index], "--port") == 0) return static_cast<guint16>(std::strtoul(argv[index + 1], nullptr, 10));
  }
  return 0;
}

}  // namespace
}  // namespace qb

int main(int argc, char** argv) {
  using namespace qb;
  static TestHost host;
  auto state = app_state_new();
  if (!state) end_start_up("Failed to setup app: error encountered during setup hook: " + state.error());
  host.state = state->release();
  host.token = random_token();
  host.worker = std::make_unique<CommandWorker>();

  SoupServer* server = soup_server_new("server-header", "quillbox-testhost", nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, requested_port(argc, argv));
  GError* error = nullptr;
  if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
    end_start_up(std::string("quillbox-testhost cannot listen: ") + (error ? error->message : "unknown error"));
  }
  g_object_unref(address);
  g_object_unref(loopback);
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  host.authority = "127.0.0.1:" + std::to_string(port);
  host.origin = "http://" + host.authority;
  soup_server_add_handler(server, nullptr, on_request, &host, nullptr);

  host.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_stop_signal, &host);
  g_unix_signal_add(SIGINT, on_stop_signal, &host);
  std::printf("QUILLBOX_TESTHOST_URL=%s/\nQUILLBOX_TESTHOST_TOKEN=%s\n", host.origin.c_str(), host.token.c_str());
  std::fflush(stdout);
  g_main_loop_run(host.loop);
  host.worker->close([&] { host.state->command_stop.request(); }, kStopOnEndWait);
  soup_server_disconnect(server);
  // The command thread is never joined; the process ends as the window does.
  std::fflush(stdout);
  _exit(0);
}
