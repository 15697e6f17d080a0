#pragma once
#include <filesystem>
#include <mutex>
#include <set>

namespace talvo {

// Paths the native open and save dialogs handed to the page during this run. Commands that
// read or write a path the user chose accept only these (or files in the artifact folders).
class PickedPaths {
 public:
  static PickedPaths& shared() {
    static PickedPaths paths;
    return paths;
  }
  void remember(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path.lexically_normal());
  }
  bool contains(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(path.lexically_normal());
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

}  // namespace talvo
