// A window for the wayland tier to lie under the overlays: a GTK window painted solid red, so that a
// screenshot shows what the veil lets through, and that reports the clicks it receives, so that a test
// sees whether a click passed through to the application below.
//
//   halopoint-wl-red-window APP_ID
//     APP_ID names the window for the compositor's rules (sway's `assign [app_id=...]`).
// Standard output, one flushed line each:
//   size W H          the window's size whenever it changes
//   press B X Y       a button press, B the GDK button number (1 left, 2 middle, 3 right), X Y in the window
// The window ends on SIGTERM or when the compositor goes away.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace {

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
  cairo_paint(cr);
  return TRUE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
  // A double click also arrives as GDK_2BUTTON_PRESS after its second press: only real presses count.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  std::printf("press %u %d %d\n", event->button, static_cast<int>(event->x), static_cast<int>(event->y));
  std::fflush(stdout);
  return TRUE;
}

void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer) {
  static int lastWidth = -1, lastHeight = -1;
  if (allocation->width == lastWidth && allocation->height == lastHeight) return;
  lastWidth = allocation->width;
  lastHeight = allocation->height;
  std::printf("size %d %d\n", allocation->width, allocation->height);
  std::fflush(stdout);
}

gboolean onSigterm(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: halopoint-wl-red-window APP_ID\n");
    return 2;
  }
  // GTK on Wayland takes the window's app_id from the program name.
  g_set_prgname(argv[1]);
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "halopoint-wl-red-window: cannot open the wayland display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "draw", G_CALLBACK(onDraw), nullptr);
  g_signal_connect(window, "button-press-event", G_CALLBACK(onButtonPress), nullptr);
  g_signal_connect(window, "size-allocate", G_CALLBACK(onSizeAllocate), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, onSigterm, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
