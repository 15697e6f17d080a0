#include "shell/main_window.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/app_scheme.hpp"
#include "shell/caret_blink.hpp"
#include "shell/gtk_window_host.hpp"
#include "shell/media_permission.hpp"
#include "shell/navigation_guard.hpp"
#include "shell/page_process.hpp"
#include "shell/tooltip_refresh.hpp"

namespace talvo {

namespace {

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

#ifdef TALVO_TEST_SEAMS
// TALVO_TEST_WINDOW_SCRIPT: a script file run in the page each time it has loaded, so a test can
// drive the web app inside the real window. Absent from builds without the seams.
// The page's console goes to the program's output too, so a test that fails shows what the page said.
void run_test_script_after_load(WebKitWebView* view) {
  const char* path = std::getenv("TALVO_TEST_WINDOW_SCRIPT");
  if (!path || !*path) return;
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer file) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::ifstream in(static_cast<const char*>(file), std::ios::binary);
                     std::stringstream script;
                     script << in.rdbuf();
                     const std::string text = script.str();
                     webkit_web_view_evaluate_javascript(v, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                                         nullptr, nullptr, nullptr, nullptr);
                   }),
                   const_cast<char*>(path));
}
#else
void run_test_script_after_load(WebKitWebView*) {}
#endif

// A GPU shows itself as a DRM render node.
bool gpu_present() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// With a GPU the web view composites there (WebKit's default), which keeps the page's
// animations off the processor. Without one WebKit would emulate a GPU in software: the first
// start compiles its shaders for seconds, and every frame and the emulator's memory cost more
// than painting the page directly, so the web view paints without compositing then.
void choose_rendering(WebKitSettings* web_settings) {
  if (!gpu_present())
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

std::string app_page_uri(const std::string& start_page) {
  std::string uri(kAppOrigin);
  if (start_page.empty() || start_page.front() != '/') uri += '/';
  return uri + start_page;
}

MainWindow open_window(const WindowSettings& settings, WebKitWebContext* web_context) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  gtk_window_set_default_size(window, pixels(settings.width), pixels(settings.height));

  GdkGeometry geometry{};
  int hints = GDK_HINT_MIN_SIZE;
  geometry.min_width = pixels(settings.min_width);
  geometry.min_height = pixels(settings.min_height);
  if (settings.max_width || settings.max_height) {
    hints |= GDK_HINT_MAX_SIZE;
    geometry.max_width = settings.max_width ? pixels(*settings.max_width) : G_MAXINT;
    geometry.max_height = settings.max_height ? pixels(*settings.max_height) : G_MAXINT;
  }
  gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));

  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.x && settings.y) gtk_window_move(window, pixels(*settings.x), pixels(*settings.y));
  if (settings.visible_on_all_workspaces) gtk_window_stick(window);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context));
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(web_settings, !settings.scripts_disabled);
  webkit_settings_set_enable_developer_extras(web_settings, developer_tools_enabled());
  choose_rendering(web_settings);
  enable_voice_input(view);
  gtk_container_add(GTK_CONTAINER(widget), hold_page_process(view));
  guard_navigation(view, open_outside_link);
  refresh_tooltips_under_resting_pointer(view);
  rest_caret_when_idle(widget);
  run_test_script_after_load(view);
  webkit_web_view_load_uri(view, app_page_uri(settings.url).c_str());

  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (settings.visible) {
    gtk_widget_show_all(widget);
    if (settings.focus) gtk_window_present(window);
  }
  return MainWindow{settings.label, widget, view};
}

}  // namespace talvo
