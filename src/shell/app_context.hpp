#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.hpp"
#include "base/semantic_version.hpp"
#include "shell/icon.hpp"
#include "assets/asset_provider.hpp"

namespace talvo {

// The product's name wherever the program gives it: its identity and the page's app service.
inline constexpr std::string_view kProductName = "Talvo";

// A window the setup hook creates once AppState is in place. Sizes are logical pixels;
// an unset optional leaves the choice to the window system.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Talvo";
  double width = 1280;
  double height = 820;
  double min_width = 960;
  double min_height = 600;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool create_at_start = false;  // the setup hook opens it, never the shell on its own
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shell_drag_drop = false;  // dropped files reach the page as web drop events
  bool zoom_hotkeys = false;
  bool incognito = false;  // local storage persists between runs
  bool extensions = false;
  bool scripts_disabled = false;
  bool autofill = true;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // Patterns of native paths the file protocol may serve; "$APPDATA" is the app data folder.
  std::vector<std::string> file_protocol_scope;
  bool keep_page_csp = false;
  bool freeze_prototype = false;
};

struct BuildSettings {
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420/";
};

struct PackagingSettings {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;
  std::string rpm_release = "1";
  std::uint32_t rpm_epoch = 0;
  std::string macos_minimum_system_version = "10.13";
  std::string ios_minimum_system_version = "15.0";
  std::uint32_t android_min_sdk = 24;
};

// The built-in application configuration; constant for the whole run.
struct BuiltinConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  BuildSettings build;
  PackagingSettings packaging;
  // Settings of individual shell services, by service name ("http", "updater").
  std::map<std::string, OrderedJson> services;
};

struct AppIdentity {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Everything fixed when the program is built, handed to the shell at start-up.
struct AppContext {
  BuiltinConfig config;
  AppIdentity identity;
  std::optional<WindowIcon> default_window_icon;
  std::unique_ptr<AssetProvider> assets;
};

// Builds the context around the embedded web files and the program's own icon.
AppContext build_app_context(std::unique_ptr<AssetProvider> embedded, IconPlatform& icons);
AppContext build_app_context();

// The built-in configuration alone.
BuiltinConfig builtin_config();

}  // namespace talvo
