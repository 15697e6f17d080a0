#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace talvo {

// The app data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const std::string& identifier);

}  // namespace talvo
