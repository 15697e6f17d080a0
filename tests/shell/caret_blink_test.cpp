#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "shell/caret_blink.hpp"
#include "shell/desktop_process.hpp"

namespace talvo {
namespace {

using testing::iterate_main_loop_until;

// The caret blinks at the desktop's pace, not at the standstill pace of a window at rest.
bool blinking(GtkSettings* settings) {
  gint ms = 0;
  g_object_get(settings, "gtk-cursor-blink-time", &ms, nullptr);
  return ms == 1200;
}

// A window on a private display whose desktop blinks the caret every 1.2 s, or keeps it still,
// and stops blinking after 1 s without input.
GtkWidget* window_on_desktop(gboolean blinks) {
  static testing::PrivateDisplay display;
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set(gtk_widget_get_settings(window), "gtk-cursor-blink", blinks, "gtk-cursor-blink-time", 1200,
               "gtk-cursor-blink-timeout", 1, nullptr);
  return window;
}

TEST(CaretBlink, StandsStillAfterTheDesktopsTimeOutWithoutInputAndBlinksAgainAtTheNextKey) {
  GtkWidget* window = window_on_desktop(TRUE);
  ASSERT_NE(window, nullptr);
  GtkSettings* settings = gtk_widget_get_settings(window);
  rest_caret_when_idle(window);
  gtk_widget_show_all(window);
  EXPECT_TRUE(blinking(settings));
  ASSERT_TRUE(iterate_main_loop_until([&] { return !blinking(settings); })) << "the caret blinked on without input";

  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  key->key.keyval = GDK_KEY_a;
  gtk_widget_event(window, key);
  gdk_event_free(key);
  EXPECT_TRUE(blinking(settings)) << "a key press did not wake the caret";
  EXPECT_TRUE(iterate_main_loop_until([&] { return !blinking(settings); })) << "the caret blinked on after the key";
  gtk_widget_destroy(window);
}

TEST(CaretBlink, ADesktopThatKeepsTheCaretStillIsLeftAsItIs) {
  GtkWidget* window = window_on_desktop(FALSE);
  ASSERT_NE(window, nullptr);
  GtkSettings* settings = gtk_widget_get_settings(window);
  rest_caret_when_idle(window);
  GdkEvent* button = gdk_event_new(GDK_BUTTON_PRESS);
  gtk_widget_show_all(window);
  button->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  button->button.button = 1;
  gtk_widget_event(window, button);
  gdk_event_free(button);
  // Left as it is, it is never slowed either.
  EXPECT_FALSE(iterate_main_loop_until([&] { return !blinking(settings); }, std::chrono::seconds(3)));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace talvo
