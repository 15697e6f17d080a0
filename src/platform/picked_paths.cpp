#include "platform/picked_paths.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace talvo {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string spelling(const std::filesystem::path& path) { return path.lexically_normal().string(); }

}  // namespace

std::optional<std::string> picked_identity(const std::filesystem::path& path, PickedFor use) {
  if (!path.is_absolute()) return std::nullopt;
  if (use == PickedFor::Reading) return real_path(path.string());
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto folder = real_path(path.parent_path().string());
  if (!folder) return std::nullopt;
  return *folder == "/" ? "/" + name : *folder + "/" + name;
}

PickedPaths& PickedPaths::shared() {
  static PickedPaths paths;
  return paths;
}

void PickedPaths::remember(const std::filesystem::path& path, PickedFor use) {
  const auto identity = picked_identity(path, use);
  std::lock_guard lock(mutex_);
  handed_out_.insert(Grant{use, spelling(path)});
  if (identity) identities_.insert(Grant{use, *identity});
}

bool PickedPaths::grants(const std::filesystem::path& requested, PickedFor use) const {
  const auto identity = picked_identity(requested, use);
  if (!identity) return false;
  std::lock_guard lock(mutex_);
  return identities_.contains(Grant{use, *identity});
}

bool PickedPaths::handed_out(const std::filesystem::path& requested, PickedFor use) const {
  std::lock_guard lock(mutex_);
  return handed_out_.contains(Grant{use, spelling(requested)});
}

}  // namespace talvo
