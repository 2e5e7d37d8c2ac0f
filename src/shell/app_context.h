// The application context: everything the window is built from (names,
// version, the window `main`, its icons) and the table of embedded assets.
// Built once, on a thread of its own, and read-only afterwards.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

namespace qb {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Quillbox";
  int width = 1280;
  int height = 860;
  int min_width = 900;
  int min_height = 600;
  std::string start_page = "index.html";
};

struct AppContext {
  std::string product_name = "Quillbox";
  std::string version = "2.1.4";
  std::string identifier = "app.quillbox.desktop";
  std::string package_name = "quillbox";
  WindowConfig window;
  // The window icon in every embedded size (owned references).
  std::vector<GdkPixbuf*> icons;
  // The paths of the embedded page assets, such as "/index.html".
  std::vector<std::string> assets;
};

// Builds the context from the embedded asset table; throws only on a fault
// of the embedded data itself.
AppContext build_app_context();

}  // namespace qb
