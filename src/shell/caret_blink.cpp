#include "shell/caret_blink.hpp"

#include <algorithm>

namespace talvo {

namespace {

// A blink this slow leaves the caret as it stands. Blinking is not turned off instead: a web view
// told not to blink redraws its caret at every frame.
constexpr gint kRestingBlinkMs = G_MAXINT;

struct CaretBlink {
  GtkSettings* settings = nullptr;
  gint blink_ms = 1200;  // the desktop's own
  guint timer = 0;

  ~CaretBlink() {
    if (timer) g_source_remove(timer);
  }
};

bool blinking(GtkSettings* settings) {
  gboolean blink = FALSE;
  g_object_get(settings, "gtk-cursor-blink", &blink, nullptr);
  return blink;
}

gint blink_ms(GtkSettings* settings) {
  gint ms = 0;
  g_object_get(settings, "gtk-cursor-blink-time", &ms, nullptr);
  return ms;
}

void set_blink_ms(GtkSettings* settings, gint ms) {
  if (blink_ms(settings) != ms) g_object_set(settings, "gtk-cursor-blink-time", ms, nullptr);
}

gboolean on_idle(gpointer data) {
  auto* caret = static_cast<CaretBlink*>(data);
  caret->timer = 0;
  set_blink_ms(caret->settings, kRestingBlinkMs);
  return G_SOURCE_REMOVE;
}

// Blinks again, and stops after the desktop's time-out from now. Input shows the caret and starts
// its blink afresh (on for half a blink, then off): the blink stops three eighths into a whole
// blink, where the caret is on even when the page's frames have delayed its toggles a little.
void wake(CaretBlink& caret) {
  if (caret.timer) g_source_remove(caret.timer);
  set_blink_ms(caret.settings, caret.blink_ms);
  gint timeout_s = 10;
  g_object_get(caret.settings, "gtk-cursor-blink-timeout", &timeout_s, nullptr);
  const gint64 blink = std::max(caret.blink_ms, 100);
  const gint64 blinks = (std::max(timeout_s, 1) * gint64{1000} + blink - 1) / blink;
  caret.timer = g_timeout_add(static_cast<guint>(blinks * blink + blink * 3 / 8), on_idle, &caret);
}

}  // namespace

void rest_caret_when_idle(GtkWidget* window) {
  GtkSettings* settings = gtk_widget_get_settings(window);
  // A desktop that does not blink the caret keeps it still: nothing to do.
  if (!blinking(settings)) return;
  auto* caret = new CaretBlink{};
  caret->settings = settings;
  caret->blink_ms = blink_ms(settings);
  g_object_set_data_full(
      G_OBJECT(window), "talvo-caret-blink", caret, +[](gpointer data) { delete static_cast<CaretBlink*>(data); });
  auto on_input = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    wake(*static_cast<CaretBlink*>(data));
    return FALSE;
  };
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"})
    g_signal_connect(window, signal, G_CALLBACK(on_input), caret);
  wake(*caret);
}

}  // namespace talvo
