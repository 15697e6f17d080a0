#include <atomic>
#include <memory>
#include <mutex>

#include "shell/app_context.hpp"
#include "shell/services/operation_table.hpp"
#include "shell/shell_services.hpp"

namespace talvo {

namespace {

// The window of a page served to a browser: it has the configured size and no screen of
// its own; the maximise toggle only flips what it reports.
class ServedWindow : public ShellWindowHost {
 public:
  std::vector<std::string> window_labels() override { return {settings_.label}; }
  std::optional<WindowFacts> window(std::string_view label) override {
    if (label != settings_.label) return std::nullopt;
    WindowFacts facts;
    facts.label = settings_.label;
    facts.title = settings_.title;
    facts.inner_size = facts.outer_size = {settings_.width, settings_.height};
    facts.maximized = maximized_;
    return facts;
  }
  std::vector<MonitorFacts> monitors() override { return {}; }
  std::optional<MonitorFacts> current_monitor(std::string_view) override { return std::nullopt; }
  std::optional<std::pair<int, int>> cursor_position() override { return std::nullopt; }
  Result<void> toggle_maximize(std::string_view label) override {
    if (label != settings_.label)
      return std::unexpected(AppError::msg("There is no window labelled " + std::string(label) + "."));
    maximized_ = !maximized_;
    return {};
  }
  Result<void> toggle_devtools(std::string_view) override {
    return std::unexpected(AppError::msg(not_supported_text()));
  }

 private:
  WindowSettings settings_;
  std::atomic<bool> maximized_{false};
};

struct HostSlot {
  std::mutex mutex;
  std::shared_ptr<ShellWindowHost> host = std::make_shared<ServedWindow>();
};

HostSlot& slot() {
  static HostSlot s;
  return s;
}

std::shared_ptr<ShellWindowHost> host() {
  std::lock_guard lock(slot().mutex);
  return slot().host;
}

OrderedJson pair_json(std::pair<int, int> p, const char* a, const char* b) {
  OrderedJson j;
  j[a] = p.first;
  j[b] = p.second;
  return j;
}

OrderedJson monitor_json(const MonitorFacts& m) {
  OrderedJson j;
  j["name"] = m.name ? OrderedJson(*m.name) : OrderedJson(nullptr);
  j["position"] = {{"x", m.position.first}, {"y", m.position.second}};
  j["size"] = {{"width", m.size.first}, {"height", m.size.second}};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

Outcome optional_monitor(const std::optional<MonitorFacts>& m) {
  return m ? Reply::json(monitor_json(*m)) : Reply::null();
}

// The window the call names, or the caller's own ("main").
std::expected<WindowFacts, Rejection> target(const ShellCall& call) {
  auto label = TRY(call.optional_text("label"));
  const std::string name = label.value_or("main");
  auto facts = host()->window(name);
  if (!facts) return std::unexpected(Rejection{"There is no window labelled " + name + "."});
  return *facts;
}

template <class Read>
ShellOperation window_fact(Read read) {
  return [read](const ShellCall& call) -> Outcome {
    auto facts = TRY(target(call));
    return Reply::json(read(facts));
  };
}

}  // namespace

void set_shell_window_host(std::shared_ptr<ShellWindowHost> new_host) {
  std::lock_guard lock(slot().mutex);
  slot().host = new_host ? std::move(new_host) : std::make_shared<ServedWindow>();
}

void add_window_operations(OperationTable& t) {
  t.add("plugin:window|get_all_windows", Runs::InPlace,
        [](const ShellCall&) -> Outcome { return Reply::json(Json(host()->window_labels())); });
  t.add("plugin:window|scale_factor", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return OrderedJson(f.scale_factor); }));
  t.add("plugin:window|inner_position", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return pair_json(f.inner_position, "x", "y"); }));
  t.add("plugin:window|outer_position", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return pair_json(f.outer_position, "x", "y"); }));
  t.add("plugin:window|inner_size", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return pair_json(f.inner_size, "width", "height"); }));
  t.add("plugin:window|outer_size", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return pair_json(f.outer_size, "width", "height"); }));
  const std::pair<const char*, bool WindowFacts::*> flags[] = {
      {"plugin:window|is_fullscreen", &WindowFacts::fullscreen},
      {"plugin:window|is_minimized", &WindowFacts::minimized},
      {"plugin:window|is_maximized", &WindowFacts::maximized},
      {"plugin:window|is_focused", &WindowFacts::focused},
      {"plugin:window|is_decorated", &WindowFacts::decorated},
      {"plugin:window|is_resizable", &WindowFacts::resizable},
      {"plugin:window|is_maximizable", &WindowFacts::maximizable},
      {"plugin:window|is_minimizable", &WindowFacts::minimizable},
      {"plugin:window|is_closable", &WindowFacts::closable},
      {"plugin:window|is_visible", &WindowFacts::visible},
      {"plugin:window|is_enabled", &WindowFacts::enabled},
      {"plugin:window|is_always_on_top", &WindowFacts::always_on_top},
  };
  for (const auto& [name, flag] : flags) {
    t.add(name, Runs::InPlace, window_fact([flag](const WindowFacts& f) { return OrderedJson(f.*flag); }));
  }
  t.add("plugin:window|title", Runs::InPlace, window_fact([](const WindowFacts& f) { return OrderedJson(f.title); }));
  t.add("plugin:window|theme", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return f.theme ? OrderedJson(*f.theme) : OrderedJson(nullptr); }));
  t.add("plugin:window|current_monitor", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto facts = TRY(target(call));
    return optional_monitor(host()->current_monitor(facts.label));
  });
  t.add("plugin:window|primary_monitor", Runs::InPlace, [](const ShellCall&) -> Outcome {
    const auto all = host()->monitors();
    return optional_monitor(all.empty() ? std::nullopt : std::optional(all.front()));
  });
  t.add("plugin:window|available_monitors", Runs::InPlace, [](const ShellCall&) -> Outcome {
    OrderedJson list = OrderedJson::array();
    for (const auto& m : host()->monitors()) list.push_back(monitor_json(m));
    return Reply::json(list);
  });
  t.add("plugin:window|monitor_from_point", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    const auto x = call.args.find("x"), y = call.args.find("y");
    if (x == call.args.end() || !x->is_number()) return call.invalid("x", "expected a number");
    if (y == call.args.end() || !y->is_number()) return call.invalid("y", "expected a number");
    const double px = x->get<double>(), py = y->get<double>();
    for (const auto& m : host()->monitors()) {
      if (px >= m.position.first && px < m.position.first + m.size.first && py >= m.position.second &&
          py < m.position.second + m.size.second) {
        return Reply::json(monitor_json(m));
      }
    }
    return Reply::null();
  });
  t.add("plugin:window|cursor_position", Runs::InPlace, [](const ShellCall&) -> Outcome {
    const auto position = host()->cursor_position();
    if (!position) return not_supported_here();
    return Reply::json(pair_json(*position, "x", "y"));
  });
  // Identifiers of mobile systems' windows.
  t.add_all({"plugin:window|activity_name", "plugin:window|scene_identifier"}, Runs::InPlace,
            [](const ShellCall&) { return not_supported_here(); });
  t.add("plugin:window|internal_toggle_maximize", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto facts = TRY(target(call));
    if (auto done = host()->toggle_maximize(facts.label); !done) return reject(done.error());
    return Reply::null();
  });

  t.add("plugin:webview|get_all_webviews", Runs::InPlace, [](const ShellCall&) -> Outcome {
    OrderedJson list = OrderedJson::array();
    for (const auto& label : host()->window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
    return Reply::json(list);
  });
  t.add("plugin:webview|webview_position", Runs::InPlace, window_fact([](const WindowFacts&) {
          return pair_json({0, 0}, "x", "y");
        }));
  t.add("plugin:webview|webview_size", Runs::InPlace,
        window_fact([](const WindowFacts& f) { return pair_json(f.inner_size, "width", "height"); }));
  t.add("plugin:webview|internal_toggle_devtools", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto facts = TRY(target(call));
    if (auto done = host()->toggle_devtools(facts.label); !done) return reject(done.error());
    return Reply::null();
  });
}

}  // namespace talvo
