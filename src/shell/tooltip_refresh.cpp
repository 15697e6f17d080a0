#include "shell/tooltip_refresh.hpp"

namespace talvo {

namespace {

constexpr guint kRefreshMs = 250;

struct Pointer {
  GtkWidget* view = nullptr;
  guint timer = 0;
  bool inside = false;
  gdouble x = 0, y = 0, x_root = 0, y_root = 0;
  guint state = 0;

  ~Pointer() {
    if (timer) g_source_remove(timer);
  }
};

void repeat_motion(Pointer& pointer) {
  GdkWindow* window = gtk_widget_get_window(pointer.view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(pointer.view));
  if (!window || !seat || !gdk_seat_get_pointer(seat)) return;
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = pointer.x;
  event->motion.y = pointer.y;
  event->motion.x_root = pointer.x_root;
  event->motion.y_root = pointer.y_root;
  event->motion.state = pointer.state;
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_widget_event(pointer.view, event);
  gdk_event_free(event);
}

gboolean on_refresh(gpointer data) {
  auto* pointer = static_cast<Pointer*>(data);
  if (!gtk_widget_get_has_tooltip(pointer->view)) {
    pointer->timer = 0;
    return G_SOURCE_REMOVE;
  }
  if (pointer->inside) repeat_motion(*pointer);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void refresh_tooltips_under_resting_pointer(WebKitWebView* view) {
  auto* pointer = new Pointer{};
  pointer->view = GTK_WIDGET(view);
  g_object_set_data_full(
      G_OBJECT(view), "talvo-tooltip-refresh", pointer, +[](gpointer data) { delete static_cast<Pointer*>(data); });
  g_signal_connect(view, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
                     auto* p = static_cast<Pointer*>(data);
                     p->inside = true;
                     p->x = event->x;
                     p->y = event->y;
                     p->x_root = event->x_root;
                     p->y_root = event->y_root;
                     p->state = event->state;
                     return FALSE;
                   }),
                   pointer);
  g_signal_connect(view, "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer data) -> gboolean {
                     static_cast<Pointer*>(data)->inside = false;
                     return FALSE;
                   }),
                   pointer);
  g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(+[](GObject* widget, GParamSpec*, gpointer data) {
                     auto* p = static_cast<Pointer*>(data);
                     if (gtk_widget_get_has_tooltip(GTK_WIDGET(widget)) && !p->timer)
                       p->timer = g_timeout_add(kRefreshMs, on_refresh, p);
                   }),
                   pointer);
}

}  // namespace talvo
