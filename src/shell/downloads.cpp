#include "downloads.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/json.h"

namespace qb {
namespace {

constexpr const char* kCancelledKey = "quillbox-download-cancelled";
constexpr const char* kErrorKey = "quillbox-download-error";

// What the save question answered: a path, or nothing for Cancel.
using SaveChoice = std::optional<std::string>;

// The self-test's answer, when it gave one; std::nullopt asks the user.
std::optional<SaveChoice> test_answer() {
  if (!std::getenv("QUILLBOX_SELFTEST_EXIT_AFTER")) return std::nullopt;
  const char* answer = std::getenv("QUILLBOX_SELFTEST_SAVE_AS");
  if (!answer) return std::nullopt;
  if (*answer == '\0') return SaveChoice{};
  return SaveChoice{answer};
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

SaveChoice ask_where_to_save(WebKitDownload* download, const char* suggested_name) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save", window_of(download), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    gtk_file_chooser_set_current_folder(chooser, folder);
  }
  if (suggested_name && *suggested_name) gtk_file_chooser_set_current_name(chooser, suggested_name);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  SaveChoice chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

void tell_page(WebKitDownload* download, const Json& detail) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return;
  const std::string script =
      "document.dispatchEvent(new CustomEvent('quillbox-download', { detail: " + dump_json(detail) + " }));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string destination_path(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  char* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  std::string text = path ? path : "";
  g_free(path);
  return text;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  std::optional<SaveChoice> answer = test_answer();
  SaveChoice chosen = answer ? *answer : ask_where_to_save(download, suggested_name);
  if (!chosen) {
    g_object_set_data(G_OBJECT(download), kCancelledKey, GINT_TO_POINTER(1));
    webkit_download_cancel(download);
    return TRUE;
  }
  char* uri = g_filename_to_uri(chosen->c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_set_data_full(G_OBJECT(download), kErrorKey, g_strdup("The chosen path is not valid."), g_free);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The dialog has already asked before replacing an existing file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kErrorKey)) return;
  g_object_set_data_full(G_OBJECT(download), kErrorKey, g_strdup(error ? error->message : "Unknown error"), g_free);
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kCancelledKey)) {
    tell_page(download, Json{{"outcome", "cancelled"}});
    return;
  }
  if (const auto* message = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kErrorKey))) {
    tell_page(download, Json{{"outcome", "failed"}, {"message", message}});
    return;
  }
  tell_page(download, Json{{"outcome", "saved"}, {"path", destination_path(download)}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace qb
