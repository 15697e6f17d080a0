#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.hpp"

namespace talvo {

// What the page may read about a window.
struct WindowFacts {
  std::string label;
  std::string title;
  std::pair<int, int> inner_position{0, 0};
  std::pair<int, int> outer_position{0, 0};
  std::pair<int, int> inner_size{0, 0};
  std::pair<int, int> outer_size{0, 0};
  double scale_factor = 1.0;
  bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = true, resizable = true,
       maximizable = true, minimizable = true, closable = true, visible = true, enabled = true, always_on_top = false;
  std::optional<std::string> theme;  // "light" or "dark"
};

struct MonitorFacts {
  std::optional<std::string> name;
  std::pair<int, int> position{0, 0};
  std::pair<int, int> size{0, 0};
  double scale_factor = 1.0;
};

// The narrow view of the desktop window that the shell's window and web-view services need.
// The desktop window implements it; calls may come from any thread.
class ShellWindowHost {
 public:
  virtual ~ShellWindowHost() = default;
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::optional<WindowFacts> window(std::string_view label) = 0;
  virtual std::vector<MonitorFacts> monitors() = 0;  // the primary monitor first
  virtual std::optional<MonitorFacts> current_monitor(std::string_view label) = 0;
  virtual std::optional<std::pair<int, int>> cursor_position() = 0;
  virtual Result<void> toggle_maximize(std::string_view label) = 0;
  virtual Result<void> toggle_devtools(std::string_view label) = 0;
};

}  // namespace talvo
