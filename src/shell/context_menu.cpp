/*
 * Filters WebKit's context menu before it is shown: the handler has the navigating stock items and
 * surplus separators removed, then suppresses the menu if nothing remains.
 */
#include "context_menu.h"

#include <vector>

namespace qb {

bool is_navigation_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    // Custom items and stock actions not named above stay in the menu.
    default:
      return false;
  }
}

bool drop_navigation_items(WebKitContextMenu* menu) {
  // Removal waits until the walk is over, since it would change the list being walked.
  std::vector<WebKitContextMenuItem*> doomed;
  bool after_item = false;  // whether the last item kept so far is a real item, not a separator
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator is kept only between two kept items.
      if (!after_item || pending_separator) {
        doomed.push_back(item);
      } else {
        // Held back until a real item follows: in Back, separator, Copy, separator, Reload the
        // first separator is doomed at once, the second waits here and is doomed after the loop,
        // which leaves Copy alone.
        pending_separator = item;
      }
      continue;
    }
    if (is_navigation_action(webkit_context_menu_item_get_stock_action(item))) {
      doomed.push_back(item);
      continue;
    }
    after_item = true;
    pending_separator = nullptr;
  }
  if (pending_separator) doomed.push_back(pending_separator);
  for (WebKitContextMenuItem* item : doomed) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE ends the event here: no menu is shown.
  return drop_navigation_items(menu) ? FALSE : TRUE;
}

}  // namespace qb
