// The web view's own context menu. The window shows one page, so the items that
// navigate (Back, Forward, Stop, Reload, opening a link, a frame or a medium
// elsewhere) would only throw the user out of it: Reload leaves the open table.
// What stays are the items for selected or edited text (copy, cut, paste, select
// all, spelling, input methods) and for images and links (copying, saving).
#pragma once

#include <webkit2/webkit2.h>

namespace qb {

bool is_navigation_action(WebKitContextMenuAction action);

// Removes the navigation items from `menu`, and the separators they leave at
// either end or next to each other. Answers whether any item is left.
bool drop_navigation_items(WebKitContextMenu* menu);

// The view's "context-menu" handler: shows the menu without its navigation
// items, or no menu at all when nothing else is in it.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                         gpointer data);

}  // namespace qb
