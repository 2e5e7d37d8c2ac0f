// The window's context menu keeps no navigation item: each row is the menu the web
// view offers (in its order, "|" a separator) and what the window shows of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_menu.h"

namespace qb {
namespace {

// Marks a separator in the action lists, so that one plain vector can describe a whole menu and be
// compared with ==.
constexpr auto kSeparator = static_cast<WebKitContextMenuAction>(-1);

using Actions = std::vector<WebKitContextMenuAction>;

// Builds a real WebKit menu from a list, in the list's order. The caller owns the menu and must
// unref it; the menu holds its items.
WebKitContextMenu* menu_of(const Actions& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : actions) {
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// The reverse of menu_of: reads the menu back as a list for comparison. The GList belongs to the
// menu, so it is walked but not freed.
Actions actions_of(WebKitContextMenu* menu) {
  Actions actions;
  for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    // Separators are asked for first, so that they come back as kSeparator and not as the stock
    // action of an item that has none.
    actions.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                                  : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

// An empty shown list also means that drop_navigation_items must return false.
struct MenuCase {
  std::string name;
  Actions offered;
  Actions shown;
};

TEST(ContextMenu, NavigationItemsAreDroppedAndEditingItemsStay) {
  const auto back = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, forward = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
             stop = WEBKIT_CONTEXT_MENU_ACTION_STOP, reload = WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
             copy = WEBKIT_CONTEXT_MENU_ACTION_COPY, cut = WEBKIT_CONTEXT_MENU_ACTION_CUT,
             paste = WEBKIT_CONTEXT_MENU_ACTION_PASTE, del = WEBKIT_CONTEXT_MENU_ACTION_DELETE,
             select_all = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, methods = WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
             unicode = WEBKIT_CONTEXT_MENU_ACTION_UNICODE, open_link = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
             link_window = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
             copy_link = WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
             image_window = WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
             copy_image = WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, sep = kSeparator;
  // In the separator row, dropping back and reload leaves sep, sep, copy, sep, sep, sep, paste,
  // sep. The leading and trailing separators go and the three in the middle become one, which
  // gives copy, sep, paste. The rows for links and images show that items which open something,
  // here or in a new window, are dropped as well, while the copying ones stay.
  const std::vector<MenuCase> cases = {
      {"plain page: nothing is left, so no menu", {back, forward, stop}, {}},
      {"plain page after loading", {back, forward, reload}, {}},
      {"selected text keeps Copy", {copy, sep, back, forward, reload}, {copy}},
      {"a text field keeps its editing items", {cut, copy, paste, del, sep, select_all, sep, methods, unicode},
       {cut, copy, paste, del, sep, select_all, sep, methods, unicode}},
      {"separators left at the ends or doubled go", {sep, back, sep, copy, sep, reload, sep, sep, paste, sep},
       {copy, sep, paste}},
      {"a link keeps copying its address", {open_link, link_window, copy_link, sep, back}, {copy_link}},
      {"an image keeps copying itself", {image_window, copy_image, sep, reload}, {copy_image}},
  };
  for (const MenuCase& row : cases) {
    WebKitContextMenu* menu = menu_of(row.offered);
    // The menu is changed in place, so its items are read only after this call. The result tells
    // whether anything is left to show.
    const bool left = drop_navigation_items(menu);
    EXPECT_EQ(actions_of(menu), row.shown) << row.name;
    EXPECT_EQ(left, !row.shown.empty()) << row.name;
    // Each row builds a menu of its own, released here even when an expectation failed, because
    // EXPECT does not leave the loop.
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace qb
