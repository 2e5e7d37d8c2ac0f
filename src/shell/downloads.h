// Downloads in the window: every file the page hands to WebKit (its exports)
// goes through a save dialog that starts in the downloads folder with the
// page's file name, asks before replacing a file, and writes nothing when it
// is cancelled. The page hears how each download ended through the document
// event "quillbox-download" (detail: outcome "saved", "cancelled" or
// "failed", with `path` or `message`).
#pragma once

#include <webkit2/webkit2.h>

namespace qb {

// Test-only: when the window runs a self-test and QUILLBOX_SELFTEST_SAVE_AS
// is set, the dialog is not shown and that path is the answer (an empty
// value answers Cancel), as the test host answers its file pickers.
void watch_downloads(WebKitWebContext* context);

}  // namespace qb
