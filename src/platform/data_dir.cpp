#include "platform/data_dir.hpp"

#include <cstdlib>

namespace talvo {

std::expected<std::filesystem::path, std::string> resolve_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected("unknown path: the home folder is not set");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace talvo
