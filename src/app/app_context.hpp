#pragma once
#include <memory>
#include <string>
#include <vector>

#include "shell/asset_provider.hpp"

namespace talvo {

// A window the setup hook creates once AppState is in place.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Talvo";
  int width = 1280;
  int height = 820;
  int min_width = 960;
  int min_height = 600;
};

// The built-in application configuration.
struct AppContext {
  std::unique_ptr<AssetProvider> assets;
  std::string identifier;
  std::vector<WindowSettings> windows;
};

// Builds the configuration around the embedded web files.
AppContext build_app_context();

}  // namespace talvo
