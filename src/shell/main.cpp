// quillbox: the desktop window. A GTK window whose whole surface is a
// WebKitGTK view showing the embedded page from the private origin
// quillbox://app, with the host command channel carried by a script-message
// handler. Everything that is not window, web view, pickers or opener lives
// in the host core.
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "app_context.h"
#include "assets.h"
#include "downloads.h"
#include "command_worker.h"
#include "commands/preferences.h"
#include "context_menu.h"
#include "lib.h"
#include "page_background.h"
#include "reply_channel.h"
#include "reply_stream.h"
#include "self_test.h"
#include "web_extension/reply_messages.h"

namespace qb {
namespace {

constexpr const char* kScheme = "quillbox";
constexpr const char* kOriginPrefix = "quillbox://app/";
constexpr const char* kBlobPrefix = "blob:quillbox://app/";
constexpr const char* kMessageHandler = "quillbox";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long a closed window waits for its stopped command to put back what it
// began: the second connection that cancels a server's statement may take
// the whole connect time-out (10 s) to open.
constexpr std::chrono::seconds kStopOnCloseWait{15};

// Start-up failures write one line and end the process with status 101.
[[noreturn]] void end_start_up(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(101);
}

bool starts_with(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// ---- The context thread ------------------------------------------------

struct ContextJob {
  std::unique_ptr<AppContext> context;
  bool panicked = false;
};

void* build_context_on_thread(void* raw_job) {
  auto* job = static_cast<ContextJob*>(raw_job);
  try {
    job->context = std::make_unique<AppContext>(build_app_context());
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The context is large and built once, on a thread with an 8 MiB stack that
// is joined before anything else goes on.
std::unique_ptr<AppContext> build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) end_start_up(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) end_start_up("the generated application context panicked during creation");
  return std::move(job.context);
}

// ---- The app ---------------------------------------------------------------

// One call of the page on its way through the command thread and back.
struct PendingCall {
  std::string command;
  std::optional<Json> args;
  // The call's message reply, and its context for the reply value, held
  // until the answer is sent; both null for a call answered on the reply
  // channel, whose message was answered with the call's number at once.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  // The number the page waits for a large answer (or, on the channel, any
  // answer) under.
  guint64 number = 0;
  // The generation of the reply channel the answer goes on; 0 without one.
  unsigned channel = 0;
  CommandReply answer;
  // Where a large reply goes while it is written; null without the web
  // process's reply extension.
  std::unique_ptr<WindowReplyStream> stream;
};

class DesktopPlatform;

struct App {
  std::unique_ptr<AppContext> context;
  // Registered once by setup_app and never torn down: no program code runs
  // at exit, and the open connection is left to the operating system.
  AppState* state = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<DesktopPlatform> platform;
  std::unique_ptr<CommandWorker> worker;
};

App& app() {
  static App* instance = new App();
  return *instance;
}

// Called on the command thread; the dialogs and the opener are GTK's and run
// on the main thread while the command waits for them.
class DesktopPlatform : public HostPlatform {
 public:
  std::optional<std::string> pick_file(const PickerSpec& picker) override {
    std::optional<std::string> chosen;
    run_on_main_thread([&] { chosen = run_file_dialog(picker); });
    return chosen;
  }

  void open_url(const std::string& url) override {
    // The desktop's default handler decides; a failure to launch is the
    // desktop's to report.
    run_on_main_thread([&] { g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr); });
  }

 private:
  static std::optional<std::string> run_file_dialog(const PickerSpec& picker) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(picker.title.c_str(), nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    for (const FileFilter& filter : picker.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const std::string& extension : filter.extensions) add_extension(gtk_filter, extension);
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dialog_start_folder().c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        g_free(path);
      }
    }
    g_object_unref(dialog);
    if (chosen) remember_dialog_folder(*chosen);
    return chosen;
  }

  // File names on Linux are case-sensitive; the filters are not meant to be.
  static void add_extension(GtkFileFilter* filter, const std::string& extension) {
    if (extension == "*") {
      gtk_file_filter_add_pattern(filter, "*");
      return;
    }
    std::string pattern = "*.";
    for (char c : extension) {
      if (g_ascii_isalpha(c)) {
        pattern += '[';
        pattern += g_ascii_tolower(c);
        pattern += g_ascii_toupper(c);
        pattern += ']';
      } else {
        pattern += c;
      }
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
};

// ---- Serving the embedded page ---------------------------------------------

// Computed once from the start page as it is embedded.
const std::string& page_policy() {
  static const std::string policy = page_content_security_policy(page_asset("/").value_or(""));
  return policy;
}

void finish_scheme_request(WebKitURISchemeRequest* request, GBytes* body, const std::string& mime, guint status) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting the headers replaces the content type, so it goes in here too.
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "quillbox://app");
  soup_message_headers_append(headers, "Content-Security-Policy", page_policy().c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_scheme_request(WebKitURISchemeRequest* request, const std::string& body, const std::string& mime,
                           guint status) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  finish_scheme_request(request, bytes, mime, status);
  g_bytes_unref(bytes);
}

// ---- Large replies -------------------------------------------------------------

// A reply from this size on does not travel through the message channel: the
// channel would copy its text into a JavaScript string of the UI process,
// serialise it, and copy it again on the page's side. The text is parked
// instead, the call is answered with its number, and the page reads the text
// once from quillbox://app/__reply/<number>, which WebKit streams from the
// parked bytes themselves.
constexpr std::size_t kFetchedReplyBytes = std::size_t{1} << 20;
constexpr const char* kReplyPathPrefix = "/__reply/";
// Used on the main thread only: replies are sent and the scheme is served there.
struct ParkedReplies {
  std::map<guint64, GBytes*> texts;
  guint64 next_number = 1;
};

ParkedReplies& parked_replies() {
  static ParkedReplies* parked = new ParkedReplies();
  return *parked;
}

guint64 park_reply(GBytes* text) {
  ParkedReplies& parked = parked_replies();
  const guint64 number = parked.next_number++;
  parked.texts.emplace(number, text);
  return number;
}

// A page that reloads or navigates leaves its parked replies unread: they go
// when a new page starts loading. Meanwhile every parked reply is one the
// current page has asked for and reads at once.
void drop_parked_replies() {
  for (auto& [number, text] : parked_replies().texts) g_bytes_unref(text);
  parked_replies().texts.clear();
}

bool from_app_origin(WebKitWebView* view);

// Whether the view is at the app's own page, for the calls that come on the
// channel's thread, where the view cannot be asked: what from_app_origin
// says for a message, kept from the start of each load on, since the page's
// first calls may come before the window hears that the load committed.
std::atomic<bool> g_app_page_shown{false};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) drop_parked_replies();
  g_app_page_shown = from_app_origin(view);
}

// Hands the parked text over, once; null when there is none under `path`.
GBytes* take_parked_reply(const char* path) {
  char* end = nullptr;
  const guint64 number = g_ascii_strtoull(path + std::strlen(kReplyPathPrefix), &end, 10);
  if (!end || *end != '\0') return nullptr;
  auto& texts = parked_replies().texts;
  auto found = texts.find(number);
  if (found == texts.end()) return nullptr;
  GBytes* text = found->second;
  texts.erase(found);
  return text;
}

void serve_parked_reply(WebKitURISchemeRequest* request, const char* path) {
  GBytes* text = take_parked_reply(path);
  if (!text) {
    finish_scheme_request(request, "\"The reply is no longer there.\"", "application/json", 404);
    return;
  }
  const std::size_t size = g_bytes_get_size(text);
  finish_scheme_request(request, text, "application/json", 200);
  g_bytes_unref(text);
  return_reply_memory(size);
}

// With the web process's reply extension loaded (web_extension/), a large
// reply's text goes over as a memory file instead, which the extension maps
// into the page without a copy (see reply_stream.h): the call is answered
// with the negated number, and the text reaches the page under that number.
constexpr const char* kExtensionFolder = "web-extensions";

// Set once the current web process's extension has said it is there; read
// on the channel's thread too.
std::atomic<bool> g_shared_replies_ready{false};

void on_channel_call(unsigned generation, std::uint64_t number, std::string text);

// The extension is there: it gets the reply channel's other ends.
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), reply_messages::kReady) != 0) return FALSE;
  g_shared_replies_ready = true;
  int ends[2];
  if (open_reply_channel(ends[0], ends[1], on_channel_call)) {
    GUnixFDList* fds = g_unix_fd_list_new_from_array(ends, 2);
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new_with_fd_list(reply_messages::kChannel, nullptr, fds), nullptr, nullptr, nullptr);
    g_object_unref(fds);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  g_shared_replies_ready = false;
  close_reply_channel();
  forget_streams_of_ended_web_process();
  drop_parked_replies();
}

// The folder of the reply extension: beside the executable.
std::string extension_folder() {
  char* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (!executable) return {};
  char* folder = g_path_get_dirname(executable);
  char* extensions = g_build_filename(folder, kExtensionFolder, nullptr);
  std::string path = extensions;
  g_free(extensions);
  g_free(folder);
  g_free(executable);
  return path;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (starts_with(uri, kOriginPrefix) && starts_with(path, kReplyPathPrefix)) {
    serve_parked_reply(request, path);
    return;
  }
  auto asset = starts_with(uri, kOriginPrefix) && path ? page_asset(path) : std::nullopt;
  if (!asset) {
    finish_scheme_request(request, "Not found", "text/plain; charset=utf-8", 404);
    return;
  }
  finish_scheme_request(request, *asset, asset_mime_type(path), 200);
}

// ---- The command channel -----------------------------------------------------

// A resolved answer travels as its JSON text in one string, which the
// injected script parses in the page: the text is handed over without a
// copy on this side and read into a value only once, where it is used. A
// large one is parked and fetched by the page instead (see above).
//
// The reply value is made in the JavaScript context that WebKit gave the
// call's message, kept with the call until the answer goes out: WebKit reads
// the value back within that context's engine. A context of the host's own,
// whether per reply or for the window's life, is a second engine whose
// strings WebKit mixes with its own, and the heap is corrupted within seconds
// under a burst of calls.
void answer_number(WebKitScriptMessageReply* reply, JSCContext* js, double answer) {
  JSCValue* number = jsc_value_new_number(js, answer);
  webkit_script_message_reply_return_value(reply, number);
  g_object_unref(number);
}

// The call's answer, where the page waits for it: by the message reply,
// or, for a call answered on the channel, under the call's number there.
void reject_call(PendingCall& call, const char* message) {
  if (call.reply) {
    webkit_script_message_reply_return_error_message(call.reply, message);
  } else {
    send_on_reply_channel(call.channel, call.number, false, message);
  }
}

void send_large_reply(PendingCall& call, JsonText text) {
  const std::size_t size = text.size();
  if (g_shared_replies_ready && send_shared_reply(app().view, text, call.number)) {
    if (call.reply) answer_number(call.reply, call.js, -static_cast<double>(call.number));
  } else if (!call.reply) {
    // No memory file to be had: the text goes on the channel itself.
    send_on_reply_channel(call.channel, call.number, true, text.view());
  } else {
    answer_number(call.reply, call.js, static_cast<double>(park_reply(text.release_bytes())));
    return;
  }
  text = JsonText();
  return_reply_memory(size);
}

// A reply whose long array the page has read while it was written: the
// page reads the rest. A streamed text that was changed where the page had
// read it, or whose array never closed, cannot be sent another way: the
// writer no longer holds the elements it gave.
void finish_streamed_reply(PendingCall& call, JsonText text) {
  WindowReplyStream& stream = *call.stream;
  const StreamedArray& streamed = text.streamed();
  if (streamed.broken || streamed.close == 0 || !stream.end(text)) {
    stream.drop();
    reject_call(call, "The reply could not be handed to the page.");
    return;
  }
  const std::size_t size = text.size();
  text = JsonText();
  return_reply_memory(size);
  if (call.reply) answer_number(call.reply, call.js, -static_cast<double>(call.number));
}

// A small answer goes as its text: in the message reply, or on the channel.
void send_text_reply(PendingCall& call, JsonText whole) {
  const std::size_t size = whole.size();
  if (call.reply) {
    GBytes* text = whole.release_bytes();
    JSCValue* value = jsc_value_new_string_from_bytes(call.js, text);
    webkit_script_message_reply_return_value(call.reply, value);
    g_object_unref(value);
    g_bytes_unref(text);
  } else {
    send_on_reply_channel(call.channel, call.number, true, whole.view());
    whole = JsonText();
  }
  return_reply_memory(size);
}

// The call's answer; on the main thread, but for a call answered on the
// channel the command thread sends what needs no WebKit object itself (see
// answer_on_command_thread).
void send_reply(PendingCall& call) {
  CommandReply& answer = call.answer;
  WindowReplyStream* stream = call.stream.get();
  const bool streamed = stream && stream->begun();
  if (!answer.resolved) {
    if (streamed) stream->drop();
    reject_call(call, answer.value.get<std::string>().c_str());
    return;
  }
  JsonText whole = take_reply_text(answer);
  if (streamed && whole.streamed().begun) {
    finish_streamed_reply(call, std::move(whole));
    return;
  }
  if (streamed) stream->drop();
  if (whole.size() >= kFetchedReplyBytes) {
    send_large_reply(call, std::move(whole));
    return;
  }
  send_text_reply(call, std::move(whole));
}

// On the main thread, once the command thread has answered a call.
void deliver_reply(PendingCall& call) {
  send_reply(call);
  if (call.reply) {
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.js);
  }
  self_test::after_reply(call.command);
}

// On the command thread, for a call answered on the channel: a rejection
// or a small whole answer goes at once, and the main thread is left only
// what must be sent from there (a stream's drop or end, a memory file).
// True when nothing of the answer is left for the main thread.
bool answer_on_command_thread(PendingCall& call) {
  WindowReplyStream* stream = call.stream.get();
  if (stream && stream->begun()) return false;
  CommandReply& answer = call.answer;
  if (!answer.resolved) {
    send_on_reply_channel(call.channel, call.number, false, answer.value.get_ref<const std::string&>());
    return true;
  }
  JsonText whole = take_reply_text(answer);
  if (whole.size() >= kFetchedReplyBytes) {
    // The main thread sends it as a memory file, from the text taken here.
    answer.text.emplace(std::move(whole));
    return false;
  }
  send_text_reply(call, std::move(whole));
  return true;
}

// On the command thread: runs one call and hands its answer back. Answers
// reach the page in the order the calls arrived, because the command
// thread, the main thread's queue and the page's own chain of answers keep
// that order.
void run_call(const std::shared_ptr<PendingCall>& call) {
  App& self = app();
  {
    ScopedReplyStream streaming(call->stream.get());
    call->answer = route_host_call(self.state, *self.platform, call->command, call->args);
  }
  call->args.reset();
  if (!call->reply && answer_on_command_thread(*call)) {
    post_to_main_thread([call] { self_test::after_reply(call->command); });
    return;
  }
  post_to_main_thread([call] { deliver_reply(*call); });
}

bool from_app_origin(WebKitWebView* view) { return starts_with(webkit_web_view_get_uri(view), kOriginPrefix); }

// A call that came on the channel, on the channel's thread: run as a call
// of the message handler is (below), its answer on the channel.
void on_channel_call(unsigned generation, std::uint64_t number, std::string text) {
  App& self = app();
  if (!g_app_page_shown) {
    send_on_reply_channel(generation, number, false, "Host commands are only answered for the app's own page.");
    return;
  }
  auto read = read_host_message(Json::parse(text, nullptr, false));
  if (!read) {
    send_on_reply_channel(generation, number, false, read.error());
    return;
  }
  auto call = std::make_shared<PendingCall>();
  call->command = std::move(read->command);
  call->args = std::move(read->args);
  call->number = number;
  call->channel = generation;
  if (on_call_arrival(self.state, call->command) == Arrival::AnswerNow) {
    call->answer = route_host_call(self.state, *self.platform, call->command, call->args);
    if (!answer_on_command_thread(*call)) post_to_main_thread([call] { deliver_reply(*call); });
    return;
  }
  if (g_shared_replies_ready) {
    call->stream = std::make_unique<WindowReplyStream>(self.view, call->number, call->channel);
  }
  self.worker->post([call] { run_call(call); });
}

// Calls are answered one at a time, in arrival order, on the command thread;
// the main loop stays free meanwhile. A stop is answered here and now, beside
// the command it stops.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  App& self = app();
  if (!from_app_origin(self.view)) {
    webkit_script_message_reply_return_error_message(reply, "Host commands are only answered for the app's own page.");
    return TRUE;
  }
  char* raw = jsc_value_to_json(value, 0);
  Json message = Json::parse(raw ? raw : "null", nullptr, false);
  g_free(raw);
  auto read = read_host_message(std::move(message));
  if (!read) {
    webkit_script_message_reply_return_error_message(reply, read.error().c_str());
    return TRUE;
  }
  auto call = std::make_shared<PendingCall>();
  call->command = std::move(read->command);
  call->args = std::move(read->args);
  call->number = next_shared_reply_number();
  if (on_call_arrival(self.state, call->command) == Arrival::AnswerNow) {
    call->reply = reply;
    call->js = jsc_value_get_context(value);
    call->answer = route_host_call(self.state, *self.platform, call->command, call->args);
    send_reply(*call);
    return TRUE;
  }
  // With the reply channel open the message is answered now with the
  // call's number, and the answer follows on the channel under it.
  call->channel = reply_channel_generation();
  if (call->channel) {
    answer_number(reply, jsc_value_get_context(value), -static_cast<double>(call->number));
  } else {
    call->reply = webkit_script_message_reply_ref(reply);
    call->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  }
  if (g_shared_replies_ready) {
    call->stream = std::make_unique<WindowReplyStream>(self.view, call->number, call->channel);
  }
  self.worker->post([call] { run_call(call); });
  return TRUE;
}

// ---- Navigation and windows ----------------------------------------------------

bool is_app_address(const char* uri) { return starts_with(uri, kOriginPrefix) || starts_with(uri, kBlobPrefix); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_app_address(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page announces an export of several files, {"batch": count}, before
// its downloads start, and {"batch": 0} once they have.
gboolean on_downloads_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_json(value, 0);
  Json message = Json::parse(raw ? raw : "null", nullptr, false);
  g_free(raw);
  const Json* count = message.is_object() && message.contains("batch") ? &message["batch"] : nullptr;
  if (from_app_origin(app().view)) expect_download_batch(count && count->is_number_integer() ? count->get<int>() : 0);
  JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

// ---- Window and start-up ----------------------------------------------------------

std::string user_folder(const char* base, const char* leaf) {
  char* path = g_build_filename(base, "quillbox", leaf, nullptr);
  std::string folder = path;
  g_free(path);
  return folder;
}

WebKitWebContext* make_web_context() {
  // Page storage persists between runs, under the user's data folder.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", user_folder(g_get_user_data_dir(), "webview").c_str(), "base-cache-directory",
      user_folder(g_get_user_cache_dir(), "webview").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  watch_downloads(context);
  webkit_web_context_set_web_extensions_directory(context, extension_folder().c_str());
  // The page is one local document, but it needs the memory cache of a
  // document browser: without one (the document viewer's model) the scripts
  // fetched ahead while the parser waits are dropped as they arrive and
  // fetched again, one after the other, when the parser reaches them.
  // Large replies reach the page through the reply extension, not through
  // a load; a parked one, fetched only without the extension, is sent with
  // no-store.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

WebKitUserContentManager* make_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = host_resource("injected.js").value_or("");
  const char* const allowed[] = {"quillbox://app/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::quillbox", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quillboxDownloads", G_CALLBACK(on_downloads_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillboxDownloads", nullptr);
  self_test::watch_content(content);
  return content;
}

// Scrolled areas (the dialog's panes, the grid, the editors) scroll on the
// page's own thread and are painted with the layer they sit in. Scrolled on
// a thread of their own, each becomes a layer with its own tiles, which took
// a fifth of the web process's memory at start for the dialog's two panes;
// the page's thread is free while the host works, so scrolling stays smooth.
void keep_overflow_scrolling_in_page(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features, index);
    if (std::strcmp(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

void create_main_window() {
  App& self = app();
  const WindowConfig& config = self.context->window;
  self.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(self.window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(self.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  g_signal_connect(self.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* web_context = make_web_context();
  WebKitUserContentManager* content = make_content_manager();
  self.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(web_context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(self.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  keep_overflow_scrolling_in_page(settings);
  g_signal_connect(self.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(self.view, "create", G_CALLBACK(on_create_window), nullptr);
  g_signal_connect(self.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(self.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(self.view, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_signal_connect(self.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect_swapped(self.view, "close", G_CALLBACK(gtk_widget_destroy), self.window);
  gtk_container_add(GTK_CONTAINER(self.window), GTK_WIDGET(self.view));
  self_test::watch_view(self.window, self.view, is_app_address);
}

// The window's icons, given once the page's load is under way: on X11 the
// toolkit turns them into the window's icon property and a pixmap when it
// sets them, 5 to 15 ms for the three sizes, which before the window is shown
// would keep the page's load waiting for them. The web process takes longer
// than that to start, so the desktop has them before the page draws.
gboolean give_window_its_icons(gpointer) {
  App& self = app();
  GList* icons = nullptr;
  for (GdkPixbuf* icon : self.context->icons) icons = g_list_append(icons, icon);
  gtk_window_set_icon_list(GTK_WINDOW(self.window), icons);
  g_list_free(icons);
  return G_SOURCE_REMOVE;
}

// The setup hook: loads the settings and registers the shared state.
Status setup_app() {
  auto state = app_state_new();
  if (!state) return state.take_error();
  if (!app().state) app().state = state->release();
  return {};
}

gboolean on_loop_started(gpointer) {
  App& self = app();
  create_main_window();
  auto setup = setup_app();
  if (!setup) end_start_up("Failed to setup app: error encountered during setup hook: " + setup.error());
  self.worker = std::make_unique<CommandWorker>();
  paint_page_background(self.window, self.view, theme_get(*self.state).value("preference", std::string("system")));
  gtk_widget_show_all(self.window);
  webkit_web_view_load_uri(self.view, (std::string(kOriginPrefix) + self.context->window.start_page).c_str());
  g_idle_add(give_window_its_icons, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

[[noreturn]] void run() {
  App& self = app();
  // The page is painted by the CPU and composited as usual. GPU painting
  // keeps a texture store per layer, which on a software GL stack (no GPU, a
  // remote or virtual display) stays in the web process's own memory and
  // more than doubles it; a database browser's grid paints fast enough
  // without it. A value the user has set is kept. Set before any thread or
  // web process starts, so every process inherits it.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  self.platform = std::make_unique<DesktopPlatform>();
  self_test::read_requests();
  g_set_prgname("quillbox");
  self.context = build_context_on_own_thread();
  g_set_application_name(self.context->product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    end_start_up("error while running Quillbox: cannot open display " + std::string(g_getenv("DISPLAY") ?: ""));
  }
  // GTK has just set the process locale from the desktop. Numbers the host
  // writes or reads (printf, strtod) must keep the decimal point whatever the
  // desktop's language, so the numeric category goes back to "C".
  std::setlocale(LC_NUMERIC, "C");
  self_test::on_toolkit_ready();
  g_idle_add(on_loop_started, nullptr);
  gtk_main();
  // The window is closed: the running command is stopped, not cut off.
  if (self.worker && self.state) self.worker->close([&] { self.state->command_stop.request(); }, kStopOnCloseWait);
  std::fflush(stdout);
  _exit(0);
}

}  // namespace qb

int main() { qb::run(); }
