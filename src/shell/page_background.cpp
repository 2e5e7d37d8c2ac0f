/*
 * Picks the dark or light page colour from the stored preference, or from the desktop's GTK
 * settings when that names neither, and gives it to both the web view and the window behind it.
 */
#include "page_background.h"

#include <cstdio>

namespace qb {
namespace {

// The page's --dbx-bg in each appearance (ui/css/quillbox-admin.css).
constexpr GdkRGBA kLightBackground{0xf4 / 255.0, 0xf6 / 255.0, 0xf9 / 255.0, 1.0};
constexpr GdkRGBA kDarkBackground{0x0a / 255.0, 0x12 / 255.0, 0x20 / 255.0, 1.0};

// Matches names such as "Adwaita-dark" and the "Adwaita:dark" form of GTK_THEME; null counts as
// not dark, so an unset variable can be passed straight in.
bool names_dark_theme(const char* name) {
  return name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark"));
}

}  // namespace

bool desktop_prefers_dark(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  // The theme name comes back as a copy the caller owns, hence the g_free below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const bool dark = prefer_dark || names_dark_theme(theme_name) || names_dark_theme(g_getenv("GTK_THEME"));
  g_free(theme_name);
  return dark;
}

void paint_page_background(GtkWidget* window, WebKitWebView* view, const std::string& preference) {
  const bool dark = preference == "dark" || (preference != "light" && desktop_prefers_dark(window));
  const GdkRGBA& colour = dark ? kDarkBackground : kLightBackground;
  webkit_web_view_set_background_color(view, &colour);
  // The window itself shows for a moment before the view has drawn anything.
  char css[96];
  // The cast truncates, so 0.5 is added to round: 243.9999 still gives 244.
  std::snprintf(css, sizeof css, "window { background-color: rgb(%d, %d, %d); }", static_cast<int>(colour.red * 255 + 0.5),
                static_cast<int>(colour.green * 255 + 0.5), static_cast<int>(colour.blue * 255 + 0.5));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider.
  g_object_unref(provider);
}

}  // namespace qb
