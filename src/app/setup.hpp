#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "state/app_state.hpp"

namespace talvo {

// The app data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const std::string& identifier);

// Builds the one AppState: data folder, database, HTTP client, service base address,
// live-update state and provider-key cache. The error is the failure's display text.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(const AppContext& context);

}  // namespace talvo
