// Downloads in the window: every file the page hands to WebKit (its exports)
// goes through a save dialog that starts in the last folder chosen in this run
// (else the downloads folder) with the page's file name, asks before replacing
// a file, and writes nothing when it is cancelled. An export of several files
// that the page announces asks once for a folder and saves them all there. The page hears how each download ended through the document
// event "quillbox-download" (detail: outcome "saved", "cancelled" or
// "failed", with `path` or `message`).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace qb {

// Where a save or open dialog starts: the folder of the last path chosen in
// one of them during this run, else the user's downloads folder, else the
// home folder; never the program's working folder.
std::string dialog_start_folder();
void remember_dialog_folder(const std::string& chosen_path);

// The page's announcement that its next `count` downloads are one export; a
// count below 2 ends any batch still open. The test hook below answers the
// folder question as it answers the save dialog.
void expect_download_batch(int count);

// In the window's test build a self-test may answer the dialogs itself
// (self_test.h), as the test host answers its file pickers.
void watch_downloads(WebKitWebContext* context);

}  // namespace qb
