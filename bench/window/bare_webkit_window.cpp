// The reference of the window benchmark: a bare GTK window of the app's size
// whose whole surface is a WebKitGTK view showing a small page, with WebKit's
// defaults. Under QUILLBOX_BENCH_MARKS it prints BENCH_LOAD_FINISHED when the
// page has loaded, as the app does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kSmallPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Window</title></head>"
    "<body><h1>A small page</h1><p>Some text on it.</p></body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("BENCH_LOAD_FINISHED\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kSmallPage, "about:blank");
  gtk_main();
  return 0;
}
