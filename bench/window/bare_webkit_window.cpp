// The reference of the window benchmark: a bare GTK window of the app's size
// whose whole surface is a WebKitGTK view showing a blank page, with WebKit's
// defaults. It prints the same marks as the app does under
// QUILLBOX_BENCH_MARKS: BENCH_FIRST_PAINT at the view's first draw after the
// page was committed, BENCH_LOAD_FINISHED when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

bool committed = false;
bool painted = false;

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
  if (committed && !painted) {
    painted = true;
    std::printf("BENCH_FIRST_PAINT\n");
    std::fflush(stdout);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) committed = true;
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
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!DOCTYPE html><html><body></body></html>", "about:blank");
  gtk_main();
  return 0;
}
