#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

enum class ScopeRefusal {
  Malformed,      // not an absolute path, or a NUL byte
  NotFound,       // no such file (or the scope folder does not exist)
  OutsideScope,   // resolves, through links or "..", to somewhere outside the folder
  NotRegularFile  // a folder, device, socket or the like
};

// An open, read-only file inside the scope folder.
struct ScopedFile {
  int fd = -1;
  std::filesystem::path path;  // its real path
  std::uint64_t size = 0;

  ScopedFile() = default;
  ScopedFile(ScopedFile&& other) noexcept;
  ScopedFile& operator=(ScopedFile&& other) noexcept;
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ~ScopedFile();
  // Hands the descriptor to the caller, who then closes it.
  int release();
};

// Opens a native path for reading only when its real path (links and ".." resolved) is a
// regular file strictly inside the real path of `folder`, compared by whole components.
std::expected<ScopedFile, ScopeRefusal> open_in_scope(const std::filesystem::path& folder,
                                                      std::string_view native_path);

// The folder a "$APPDATA/<sub>/**" pattern names, for the given app data folder; nothing
// for patterns of any other form.
std::optional<std::filesystem::path> scope_folder(std::string_view pattern, const std::filesystem::path& data_dir);

// The folder stored files are served from: the last usable pattern's; empty (nothing is served)
// when none is usable.
std::filesystem::path file_protocol_folder(const std::vector<std::string>& patterns,
                                           const std::filesystem::path& data_dir);

}  // namespace talvo
