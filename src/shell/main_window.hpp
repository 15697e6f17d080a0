#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_context.hpp"

namespace talvo {

struct MainWindow {
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
};

// Builds a window from its settings around a web view of `web_context`, starts loading
// its page from the page's own scheme and shows it. The window owns itself.
MainWindow open_window(const WindowSettings& settings, WebKitWebContext* web_context);

// The page's address for a start page given as a path inside the web application.
std::string app_page_uri(const std::string& start_page);

}  // namespace talvo
