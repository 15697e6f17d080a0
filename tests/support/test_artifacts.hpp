#pragma once
#include <filesystem>
#include <string_view>

namespace talvo::testing {

// Where a test leaves a file for people to look at (a screenshot): test-artifacts/<build>/ of the
// source tree, one folder per build tree, so the suites of two builds run side by side never
// write the same file.
inline std::filesystem::path test_artifact(std::string_view name) {
  const auto build = std::filesystem::path(TALVO_BINARY).parent_path().filename();
  const auto folder = std::filesystem::path(TALVO_SOURCE_DIR) / "test-artifacts" / build;
  std::filesystem::create_directories(folder);
  return folder / name;
}

}  // namespace talvo::testing
