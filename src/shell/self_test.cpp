// The window's test hooks (see self_test.h), linked only into
// quillbox-selftest.
#include "self_test.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

namespace qb::self_test {
namespace {

// What the test asked for, read once at start, and the window it watches.
// Once the page has sent the command named by QUILLBOX_SELFTEST_EXIT_AFTER,
// the app takes a screenshot (QUILLBOX_SELFTEST_SCREENSHOT) and quits by
// itself. With a script as well (QUILLBOX_SELFTEST_SCRIPT), the app runs that
// script in the page instead of quitting; the script asks for a screenshot
// of each screen it reaches and says when it is done.
struct Hooks {
  std::string exit_after;
  std::string screenshot;
  std::string script;
  // QUILLBOX_SELFTEST_SAVE_AS, heeded during a self-test only.
  std::optional<std::string> save_as;
  // QUILLBOX_BENCH_MARKS: the window benchmark's marks are printed.
  bool bench_marks = false;
  bool done = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool (*is_app_address)(const char*) = nullptr;
};

Hooks& hooks() {
  static Hooks* instance = new Hooks();
  return *instance;
}

// One screenshot the self-test asked for: where it goes, the line printed once
// it is written, and the script's pending message when the script asked.
struct SelfTestShot {
  std::string path;
  std::string reached;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
};

void self_test_after_boot();

// The sizes of the icons the desktop reads off the window's icon property
// (width, height and the pixels, for each icon in turn), so that the window
// test sees what a task bar would show.
std::string window_icon_sizes() {
  GdkWindow* window = hooks().window ? gtk_widget_get_window(hooks().window) : nullptr;
  if (!window) return {};
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_ICON"), GDK_NONE, 0, 1u << 24, FALSE, &type,
                        &format, &length, &data)) {
    return {};
  }
  std::string sizes;
  // The toolkit hands 32-bit items back as longs.
  const long* items = reinterpret_cast<const long*>(data);
  const std::size_t count = format == 32 ? static_cast<std::size_t>(length) / sizeof(long) : 0;
  for (std::size_t at = 0; at + 2 <= count;) {
    const long width = items[at];
    const long height = items[at + 1];
    if (width <= 0 || height <= 0) break;
    sizes += (sizes.empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height);
    at += 2 + static_cast<std::size_t>(width * height);
  }
  g_free(data);
  return sizes;
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer raw_shot) {
  std::unique_ptr<SelfTestShot> shot(static_cast<SelfTestShot*>(raw_shot));
  if (view) {
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (surface) {
      cairo_surface_write_to_png(surface, shot->path.c_str());
      cairo_surface_destroy(surface);
    }
  }
  std::printf("QUILLBOX_SELFTEST_REACHED %s\n", shot->reached.c_str());
  std::fflush(stdout);
  if (!shot->reply) {
    std::printf("QUILLBOX_SELFTEST_WINDOW_ICONS %s\n", window_icon_sizes().c_str());
    std::fflush(stdout);
    self_test_after_boot();
    return;
  }
  JSCValue* value = jsc_value_new_boolean(shot->js, TRUE);
  webkit_script_message_reply_return_value(shot->reply, value);
  g_object_unref(value);
  g_object_unref(shot->js);
  webkit_script_message_reply_unref(shot->reply);
}

// A short pause lets the page paint what the last change drew.
void take_self_test_shot(SelfTestShot* shot) {
  g_timeout_add(
      700,
      [](gpointer raw_shot) -> gboolean {
        auto* shot = static_cast<SelfTestShot*>(raw_shot);
        if (shot->path.empty()) {
          on_snapshot(nullptr, nullptr, shot);
        } else {
          webkit_web_view_get_snapshot(hooks().view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                       nullptr, on_snapshot, shot);
        }
        return G_SOURCE_REMOVE;
      },
      shot);
}

void self_test_finish() {
  Hooks& self = hooks();
  if (self.done) return;
  self.done = true;
  take_self_test_shot(new SelfTestShot{self.screenshot, self.exit_after});
}

void self_test_after_boot() {
  Hooks& self = hooks();
  if (self.script.empty()) {
    gtk_widget_destroy(self.window);
    return;
  }
  webkit_web_view_evaluate_javascript(self.view, self.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Step names become file names, so only lower-case letters, digits and dashes.
bool is_step_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!g_ascii_islower(c) && !g_ascii_isdigit(c) && c != '-') return false;
  }
  return true;
}

std::string step_screenshot_path(const std::string& step) {
  const std::string& boot_shot = hooks().screenshot;
  if (boot_shot.empty()) return {};
  char* folder = g_path_get_dirname(boot_shot.c_str());
  std::string path = std::string(folder) + "/window-" + step + ".png";
  g_free(folder);
  return path;
}

// The script's messages: {step: name} asks for the screenshot window-<name>.png
// beside the boot screenshot and resolves once it is written; {report: value}
// prints the value on one line for a benchmark's driver; {done: true} ends
// the app; {fail: text} ends it with status 4.
gboolean on_self_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_json(value, 0);
  Json message = Json::parse(raw ? raw : "null", nullptr, false);
  g_free(raw);
  if (message.is_object() && message.contains("report")) {
    // A benchmark's figures, read by its driver from the app's output.
    std::printf("QUILLBOX_SELFTEST_REPORT %s\n", dump_json(message["report"]).c_str());
    std::fflush(stdout);
    JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  if (message.is_object() && message.value("done", false)) {
    std::printf("QUILLBOX_SELFTEST_DONE\n");
    std::fflush(stdout);
    gtk_widget_destroy(hooks().window);
    return TRUE;
  }
  const std::string step = message.is_object() ? message.value("step", std::string()) : std::string();
  if (!is_step_name(step)) {
    const std::string why = message.is_object() ? message.value("fail", std::string("malformed message")) : "";
    std::fprintf(stderr, "QUILLBOX_SELFTEST_FAILED %s\n", why.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(4);
  }
  take_self_test_shot(new SelfTestShot{step_screenshot_path(step), step, webkit_script_message_reply_ref(reply),
                                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  return TRUE;
}

// Lets the window tests see every load the page starts: of the app's own
// files, and any that leaves the app's own origin.
void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && std::strncmp(uri, "data:", 5) == 0) return;
  const bool own = hooks().is_app_address(uri);
  std::printf("%s %s\n", own ? "QUILLBOX_SELFTEST_LOAD" : "QUILLBOX_SELFTEST_OUTSIDE_REQUEST", uri ? uri : "");
  std::fflush(stdout);
}

// The mark for the window benchmark (QUILLBOX_BENCH_MARKS): the end of the
// start page's load. The benchmark reads the first paint off the screen.
void on_bench_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("BENCH_LOAD_FINISHED\n");
    std::fflush(stdout);
  }
}

}  // namespace

void read_requests() {
  Hooks& self = hooks();
  if (const char* name = std::getenv("QUILLBOX_SELFTEST_EXIT_AFTER")) self.exit_after = name;
  if (const char* path = std::getenv("QUILLBOX_SELFTEST_SCREENSHOT")) self.screenshot = path;
  if (const char* path = std::getenv("QUILLBOX_SELFTEST_SCRIPT")) {
    char* text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, nullptr)) {
      std::fprintf(stderr, "QUILLBOX_SELFTEST_FAILED cannot read the script %s\n", path);
      _exit(4);
    }
    self.script = text;
    g_free(text);
  }
  if (const char* answer = std::getenv("QUILLBOX_SELFTEST_SAVE_AS"); answer && !self.exit_after.empty()) {
    self.save_as = answer;
  }
  self.bench_marks = std::getenv("QUILLBOX_BENCH_MARKS") != nullptr;
}

void on_toolkit_ready() {
  if (hooks().exit_after.empty()) return;
  // Lets the window test see that the desktop's locale reached the process
  // and that the numeric category still uses the decimal point.
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  std::printf("QUILLBOX_SELFTEST_LOCALE ctype=%s decimal=%s\n", ctype ? ctype : "", std::localeconv()->decimal_point);
  std::fflush(stdout);
  // The window test must end by itself even when the page never boots or
  // its script never reports done.
  g_timeout_add_seconds(
      hooks().script.empty() ? 180 : 240,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "QUILLBOX_SELFTEST_TIMEOUT the self-test did not finish (after %s)\n",
                     hooks().exit_after.c_str());
        std::fflush(stdout);
        _exit(3);
      },
      nullptr);
}

void watch_content(WebKitUserContentManager* content) {
  if (hooks().script.empty()) return;
  g_signal_connect(content, "script-message-with-reply-received::quillboxSelftest", G_CALLBACK(on_self_test_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillboxSelftest", nullptr);
}

void watch_view(GtkWidget* window, WebKitWebView* view, bool (*is_app_address)(const char*)) {
  Hooks& self = hooks();
  self.window = window;
  self.view = view;
  self.is_app_address = is_app_address;
  if (!self.exit_after.empty()) {
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), nullptr);
  }
  if (self.bench_marks) g_signal_connect(view, "load-changed", G_CALLBACK(on_bench_load_changed), nullptr);
}

void after_reply(const std::string& command) {
  const std::string& exit_after = hooks().exit_after;
  if (!exit_after.empty() && command == exit_after) self_test_finish();
}

std::optional<std::optional<std::string>> save_answer() {
  const std::optional<std::string>& answer = hooks().save_as;
  if (!answer) return std::nullopt;
  if (answer->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{*answer};
}

}  // namespace qb::self_test
