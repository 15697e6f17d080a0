#include "artifacts/artifact_access.hpp"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "artifacts/artifact_store.hpp"
#include "platform/picked_paths.hpp"

namespace talvo {

namespace {

std::optional<std::filesystem::path> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

// True when path lies directly in an artifact folder under root, compared component by
// component so that a sibling folder whose name only begins like root's is outside.
bool in_artifact_folder(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  std::vector<std::string> rest;
  for (; it != path.end(); ++it) rest.push_back(it->string());
  if (rest.size() == 2) return rest[0] == "artifacts";
  if (rest.size() == 4) return rest[0] == "projects" && is_project_id(rest[1]) && rest[2] == "artifacts";
  return false;
}

}  // namespace

Result<std::filesystem::path> check_inside_app_folder(const std::filesystem::path& data_dir, std::string_view requested) {
  const std::string as_given(requested);
  auto missing = [&] { return std::unexpected(AppError::msg(as_given + " is missing")); };
  const auto root = canonical(data_dir.string());
  if (!root) return missing();
  const auto path = canonical(as_given);
  if (!path) return missing();
  if (!in_artifact_folder(*root, *path)) return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles)));
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles)));
  }
  return *path;
}

bool picked_by_user(const std::filesystem::path& path) {
#ifdef TALVO_TEST_SEAMS
  // Test builds may name picked paths up front, one a line, since a browser-driven test
  // cannot click through the native dialogs.
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    const char* list = std::getenv("TALVO_TEST_PICKED_PATHS");
    if (list == nullptr) return;
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view one = rest.substr(0, end);
      if (!one.empty()) PickedPaths::shared().remember(std::filesystem::path(std::string(one)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  });
#endif
  return PickedPaths::shared().contains(path);
}

}  // namespace talvo
