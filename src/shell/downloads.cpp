/*
 * Decides where each WebKit download is saved and reports its outcome to the page. A started
 * download gets three handlers: one picks the destination or cancels, one records an error, and
 * the last sends a "quillbox-download" event. They pass their findings along as data attached to
 * the download object. A single file gets its own dialog, while an announced batch shares one
 * folder, so the announcement has to come before its downloads start. The batch and the last
 * chosen folder are static state without a lock and belong to the GTK main thread.
 */
#include "downloads.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "self_test.h"

namespace qb {
namespace {

constexpr const char* kCancelledKey = "quillbox-download-cancelled";
constexpr const char* kErrorKey = "quillbox-download-error";

// What the save question answered: a path, or nothing for Cancel.
using SaveChoice = std::optional<std::string>;

// The folder of the last path chosen in a save or open dialog during this run.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

// An export of several files: the first of its downloads asks for a folder,
// and every one of them is saved there.
struct DownloadBatch {
  int remaining = 0;
  bool asked = false;
  SaveChoice folder;
};

DownloadBatch& batch() {
  static DownloadBatch current;
  return current;
}

bool is_folder(const std::string& path) {
  // With an error code, a path that cannot be examined counts as no folder instead of throwing.
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}


GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Runs a native dialog that starts in the session's folder; the chosen path's
// folder becomes the start of the next dialog.
SaveChoice run_chooser(GtkFileChooserNative* dialog, const char* suggested_name, bool chosen_is_folder) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_folder(chooser, dialog_start_folder().c_str());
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
  if (chosen) {
    // A chosen folder is itself the next start; for a chosen file it is the parent.
    if (chosen_is_folder) {
      last_folder() = *chosen;
    } else {
      remember_dialog_folder(*chosen);
    }
  }
  return chosen;
}

SaveChoice ask_where_to_save(WebKitDownload* download, const char* suggested_name) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save", window_of(download), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  return run_chooser(dialog, suggested_name, false);
}

SaveChoice ask_for_folder(WebKitDownload* download) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save the files in", window_of(download),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Save", "_Cancel");
  return run_chooser(dialog, nullptr, true);
}

// A file of a batch never replaces one that is there: "name (2).csv" and so on.
std::string free_path_in(const std::string& folder, const std::string& name) {
  std::filesystem::path base = std::filesystem::path(folder) / (name.empty() ? std::string("download") : name);
  std::error_code error;
  if (!std::filesystem::exists(base, error)) return base.string();
  // With "report.csv" taken, the tries are "report (2).csv", "report (3).csv" and so on. Only the
  // last extension is split off, so "a.tar.gz" becomes "a.tar (2).gz". A path that cannot be
  // checked counts as free, which ends the search.
  const std::string stem = base.stem().string();
  const std::string extension = base.extension().string();
  for (int n = 2;; ++n) {
    std::filesystem::path next = base.parent_path() / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!std::filesystem::exists(next, error)) return next.string();
  }
}

// The destination of a download that belongs to a batch: the folder asked
// for once, or nothing when that question was cancelled.
SaveChoice batch_destination(WebKitDownload* download, const char* suggested_name) {
  DownloadBatch& current = batch();
  // Counted down for a cancelled file too, so that the batch ends after its announced number of
  // downloads.
  current.remaining--;
  if (!current.asked) {
    current.asked = true;
    // Two levels: no outer value means that the dialog is to be shown, while an outer value
    // holding nothing stands for Cancel.
    std::optional<SaveChoice> answer = self_test::save_answer();
    current.folder = answer ? *answer : ask_for_folder(download);
    // An answer that is not an existing folder counts as Cancel for the whole batch.
    if (current.folder && !is_folder(*current.folder)) current.folder.reset();
  }
  if (!current.folder) return SaveChoice{};
  return free_path_in(*current.folder, suggested_name ? suggested_name : "");
}

void tell_page(WebKitDownload* download, const Json& detail) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return;
  // JSON text is also a valid JavaScript expression, so quotes and backslashes in a path or
  // message arrive escaped.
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
  SaveChoice chosen;
  if (batch().remaining > 0) {
    chosen = batch_destination(download, suggested_name);
  } else {
    std::optional<SaveChoice> answer = self_test::save_answer();
    chosen = answer ? *answer : ask_where_to_save(download, suggested_name);
  }
  if (!chosen) {
    // Set before the cancel, because this mark is how `on_finished` tells a cancelled download
    // from a failed one.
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
  // TRUE claims the signal, so WebKit does not pick a destination of its own.
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  // A message stored earlier is the real reason; the one that arrives here after a cancel would
  // hide it.
  if (g_object_get_data(G_OBJECT(download), kErrorKey)) return;
  g_object_set_data_full(G_OBJECT(download), kErrorKey, g_strdup(error ? error->message : "Unknown error"), g_free);
}

void on_finished(WebKitDownload* download, gpointer) {
  // Checked before the error, because a cancelled download also passes through `on_failed` and
  // carries a message.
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

std::string dialog_start_folder() {
  // Checked again on each use, as the remembered folder may have been removed since.
  if (is_folder(last_folder())) return last_folder();
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && is_folder(downloads)) return downloads;
  return g_get_home_dir();
}

void remember_dialog_folder(const std::string& chosen_path) {
  // "/data/out/report.csv" gives "/data/out". A bare file name gives an empty folder, which is
  // rejected, and the earlier one stays.
  std::string folder = std::filesystem::path(chosen_path).parent_path().string();
  if (is_folder(folder)) last_folder() = folder;
}

void expect_download_batch(int count) {
  // For a count of 3 the downloads take `remaining` to 2, 1 and 0 and share one answer; a fourth
  // is asked about on its own. A count of 1 or less leaves 0, the single-file case. Each call also
  // forgets the previous batch's folder.
  batch() = DownloadBatch{count > 1 ? count : 0, false, SaveChoice{}};
}

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace qb
