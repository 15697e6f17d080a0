#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "shell/desktop_process.hpp"
#include "shell/tooltip_refresh.hpp"

namespace talvo {
namespace {

using testing::iterate_main_loop_until;

// A button with a tooltip at a known place in a window at the screen's corner (no window
// manager moves it).
constexpr const char* kPage =
    R"(<body style="margin:0"><button id="run" title="Runs every step now")"
    R"( style="position:absolute;left:40px;top:40px;width:200px;height:60px">Run plan</button></body>)";

TEST(TooltipRefresh, ATooltipGoesWhenThePageReplacesItsElementUnderARestingPointer) {
  static testing::PrivateDisplay display;
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  refresh_tooltips_under_resting_pointer(view);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  ASSERT_TRUE(iterate_main_loop_until([&] { return loaded && gtk_widget_get_mapped(window); }));

  // The pointer comes to rest on the button: the view offers its tooltip.
  GdkDisplay* gdk = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk));
  gdk_device_warp(pointer, gdk_display_get_default_screen(gdk), 5, 5);
  gdk_device_warp(pointer, gdk_display_get_default_screen(gdk), 140, 70);
  ASSERT_TRUE(iterate_main_loop_until([&] { return gtk_widget_get_has_tooltip(GTK_WIDGET(view)); }));

  // The page puts an error in the button's place; the pointer does not move.
  const char* replace =
      "document.getElementById('run').outerHTML ="
      " '<p style=\"position:absolute;left:40px;top:40px;width:300px;height:100px\">It failed.</p>'";
  webkit_web_view_evaluate_javascript(view, replace, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(iterate_main_loop_until([&] { return !gtk_widget_get_has_tooltip(GTK_WIDGET(view)); }))
      << "the button's tooltip stayed over what replaced it";
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace talvo
