// The window's test hooks. They are built only into the window's test build,
// quillbox-selftest (compiled with QB_SELF_TEST, with self_test.cpp), which
// the window tests and the window benchmarks run: there the environment
// asks for a script to run in the page with every host command, screenshots,
// an exit after a given command, the save dialog's answer and the
// benchmark's load mark. The shipped quillbox is built without them: each
// call below is then an empty inline function, and the window reads no
// environment variable of its own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace qb::self_test {

#ifdef QB_SELF_TEST

// Reads what the test asks for from the environment, before anything starts.
void read_requests();
// Once the toolkit runs: reports the locale and arms the self-test's own
// time limit.
void on_toolkit_ready();
// Registers the page script's message handler on the view's content manager.
void watch_content(WebKitUserContentManager* content);
// Watches the window's view; `is_app_address` tells the app's own loads
// from the others.
void watch_view(GtkWidget* window, WebKitWebView* view, bool (*is_app_address)(const char*));
// Called once the page's call of `command` has been answered.
void after_reply(const std::string& command);
// The test's answer to a save dialog, when it gave one (an empty path
// inside stands for Cancel); nothing when the dialog is to be shown.
std::optional<std::optional<std::string>> save_answer();

#else

inline void read_requests() {}
inline void on_toolkit_ready() {}
inline void watch_content(WebKitUserContentManager*) {}
inline void watch_view(GtkWidget*, WebKitWebView*, bool (*)(const char*)) {}
inline void after_reply(const std::string&) {}
inline std::optional<std::optional<std::string>> save_answer() { return std::nullopt; }

#endif

}  // namespace qb::self_test
