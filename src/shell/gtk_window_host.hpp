#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/services/window_host.hpp"

namespace talvo {

// Development builds carry the web inspector; what ships does not.
constexpr bool developer_tools_enabled() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

// Answers the shell's window queries from the real GTK windows. Queries may come from any
// thread: each one runs on the GTK main thread while the caller waits for its answer.
class GtkWindowHost final : public ShellWindowHost, public std::enable_shared_from_this<GtkWindowHost> {
 public:
  // On the GTK main thread: answers for `window` under the settings' label until the window is
  // destroyed.
  void add_window(const WindowSettings& settings, GtkWindow* window, WebKitWebView* view);

  std::vector<std::string> window_labels() override;
  std::optional<WindowFacts> window(std::string_view label) override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<MonitorFacts> current_monitor(std::string_view label) override;
  std::optional<std::pair<int, int>> cursor_position() override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<void> toggle_devtools(std::string_view label) override;

 private:
  struct Entry {
    std::string label;
    GtkWindow* window;
    WebKitWebView* view;
    bool maximizable, minimizable;
  };
  const Entry* find(std::string_view label) const;
  void forget(GtkWidget* widget);

  std::vector<Entry> windows_;  // touched on the GTK main thread only
};

}  // namespace talvo
