// What the window shows before the page paints its first frame. A GTK window
// and a web view start light whatever the page will look like; painted with the
// page's own background for the stored appearance, a dark appearance starts dark.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace qb {

// Whether the GTK desktop asks for a dark appearance, by the same signs the web
// view reads for the page's "prefers-color-scheme".
bool desktop_prefers_dark(GtkWidget* widget);

// Paints `window` and `view` with the page's background for `preference`
// ("light", "dark" or "system", as theme_get answers it).
void paint_page_background(GtkWidget* window, WebKitWebView* view, const std::string& preference);

}  // namespace qb
