#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace talvo {

// What tells one version of a file from another without reading it: where it lives (device and
// inode), its size and when it was last written. A rewrite of the same size changes the time;
// a new file moved over the name changes the inode.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;

  static FileVersion of(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec};
  }
  bool operator==(const FileVersion&) const = default;
};

// The version of the open file, or nothing when it cannot be looked at.
inline std::optional<FileVersion> open_file_version(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileVersion::of(info);
}

// The version the name holds now (not following a link), or nothing when it holds none.
inline std::optional<FileVersion> named_file_version(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileVersion::of(info);
}

// True when the file read through `fd` from `path` is still the version `before`, both as
// opened and under its name.
inline bool still_same_version(int fd, const std::filesystem::path& path, const FileVersion& before) {
  return open_file_version(fd) == before && named_file_version(path) == before;
}

}  // namespace talvo
