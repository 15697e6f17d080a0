#include "shell/gtk_window_host.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <future>
#include <type_traits>

#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

// Runs `fn` on the GTK main thread and answers its result. On that thread (or while no loop
// owns the main context) it runs in place, so a call from the main thread never waits on itself.
template <class F>
std::invoke_result_t<F&> on_gtk_thread(F fn) {
  using R = std::invoke_result_t<F&>;
  struct Call {
    F fn;
    std::promise<R> answer;
  };
  // Shared with the callback: the main thread may still be inside set_value when the caller wakes.
  auto call = std::make_shared<Call>(Call{std::move(fn), {}});
  auto answer = call->answer.get_future();
  using Handle = std::shared_ptr<Call>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Call& c = **static_cast<Handle*>(data);
        try {
          if constexpr (std::is_void_v<R>) {
            c.fn();
            c.answer.set_value();
          } else {
            c.answer.set_value(c.fn());
          }
        } catch (...) {
          c.answer.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      new Handle(call), [](gpointer data) { delete static_cast<Handle*>(data); });
  return answer.get();
}

std::pair<int, int> scaled(int a, int b, int scale) { return {a * scale, b * scale}; }

bool contains_dark(const gchar* theme_name) {
  if (!theme_name) return false;
  std::string name(theme_name);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.ends_with("-dark") || name.ends_with(":dark");
}

// GTK 3 knows light or dark only from its settings: the preference flag or a dark theme variant.
std::string theme_of(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const bool dark = prefer_dark || contains_dark(theme_name);
  g_free(theme_name);
  return dark ? "dark" : "light";
}

// Sizes and positions are answered in physical pixels; GDK measures in scaled ones.
MonitorFacts monitor_facts(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorFacts facts;
  if (const char* model = gdk_monitor_get_model(monitor)) facts.name = model;
  facts.position = scaled(area.x, area.y, scale);
  facts.size = scaled(area.width, area.height, scale);
  facts.scale_factor = scale;
  return facts;
}

AppError no_window(std::string_view label) {
  return AppError::msg("There is no window labelled " + std::string(label) + ".");
}

}  // namespace

void GtkWindowHost::add_window(const WindowSettings& settings, GtkWindow* window, WebKitWebView* view) {
  std::erase_if(windows_, [&](const Entry& e) { return e.label == settings.label; });
  windows_.push_back(Entry{settings.label, window, view, settings.maximizable, settings.minimizable});
  using Weak = std::weak_ptr<GtkWindowHost>;
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        if (auto self = static_cast<Weak*>(data)->lock()) self->forget(widget);
      }),
      new Weak(weak_from_this()), [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags{});
}

void GtkWindowHost::forget(GtkWidget* widget) {
  std::erase_if(windows_, [widget](const Entry& e) { return GTK_WIDGET(e.window) == widget; });
}

const GtkWindowHost::Entry* GtkWindowHost::find(std::string_view label) const {
  const auto found = std::ranges::find(windows_, label, &Entry::label);
  return found == windows_.end() ? nullptr : &*found;
}

std::vector<std::string> GtkWindowHost::window_labels() {
  return on_gtk_thread([this] {
    std::vector<std::string> labels;
    for (const auto& e : windows_) labels.push_back(e.label);
    return labels;
  });
}

std::optional<WindowFacts> GtkWindowHost::window(std::string_view label) {
  return on_gtk_thread([this, label]() -> std::optional<WindowFacts> {
    const Entry* e = find(label);
    if (!e) return std::nullopt;
    GtkWindow* window = e->window;
    GtkWidget* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    WindowFacts facts;
    facts.label = e->label;
    if (const char* title = gtk_window_get_title(window)) facts.title = title;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    facts.inner_size = scaled(width, height, scale);
    GdkWindowState state{};
    if (GdkWindow* surface = gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr) {
      int x = 0, y = 0;
      gdk_window_get_origin(surface, &x, &y);
      GdkRectangle frame;
      gdk_window_get_frame_extents(surface, &frame);
      facts.inner_position = scaled(x, y, scale);
      facts.outer_position = scaled(frame.x, frame.y, scale);
      facts.outer_size = scaled(frame.width, frame.height, scale);
      state = gdk_window_get_state(surface);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      facts.inner_position = facts.outer_position = scaled(x, y, scale);
      facts.outer_size = facts.inner_size;
    }
    facts.scale_factor = scale;
    facts.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    facts.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    facts.maximized = gtk_window_is_maximized(window);
    facts.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    facts.focused = gtk_window_is_active(window);
    facts.decorated = gtk_window_get_decorated(window);
    facts.resizable = gtk_window_get_resizable(window);
    facts.maximizable = e->maximizable && facts.resizable;
    facts.minimizable = e->minimizable;
    facts.closable = gtk_window_get_deletable(window);
    facts.visible = gtk_widget_get_visible(widget);
    facts.enabled = gtk_widget_get_sensitive(widget);
    facts.theme = theme_of(widget);
    return facts;
  });
}

std::vector<MonitorFacts> GtkWindowHost::monitors() {
  return on_gtk_thread([] {
    std::vector<MonitorFacts> all;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return all;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) all.push_back(monitor_facts(primary));
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor && monitor != primary) all.push_back(monitor_facts(monitor));
    }
    return all;
  });
}

std::optional<MonitorFacts> GtkWindowHost::current_monitor(std::string_view label) {
  return on_gtk_thread([this, label]() -> std::optional<MonitorFacts> {
    const Entry* e = find(label);
    GdkDisplay* display = gdk_display_get_default();
    if (!e || !display) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(e->window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* surface = gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, surface);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(e->window, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return monitor ? std::optional(monitor_facts(monitor)) : std::nullopt;
  });
}

std::optional<std::pair<int, int>> GtkWindowHost::cursor_position() {
  return on_gtk_thread([]() -> std::optional<std::pair<int, int>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return scaled(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
  });
}

Result<void> GtkWindowHost::toggle_maximize(std::string_view label) {
  return on_gtk_thread([this, label]() -> Result<void> {
    const Entry* e = find(label);
    if (!e) return std::unexpected(no_window(label));
    if (gtk_window_is_maximized(e->window)) {
      gtk_window_unmaximize(e->window);
    } else if (e->maximizable && gtk_window_get_resizable(e->window)) {
      gtk_window_maximize(e->window);
    }
    return {};
  });
}

Result<void> GtkWindowHost::toggle_devtools(std::string_view label) {
  if (!developer_tools_enabled()) return std::unexpected(AppError::msg(not_supported_text()));
  return on_gtk_thread([this, label]() -> Result<void> {
    const Entry* e = find(label);
    if (!e) return std::unexpected(no_window(label));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(e->view);
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return {};
  });
}

}  // namespace talvo
