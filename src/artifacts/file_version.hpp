#pragma once
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace talvo {

// What tells one version of a file from another without reading it: where it lives (device and
// inode), its size, when it was last written, and when its inode last changed. A rewrite of the
// same size changes the write time; a new file moved over the name changes the inode. Any program
// may set the write time back, but the change time is the kernel's own: a write, or setting the
// write time back, moves it on.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;

  static FileVersion of(const struct stat& info) {
    return {info.st_dev,         info.st_ino,          static_cast<std::uint64_t>(info.st_size),
            info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
  }
  bool operator==(const FileVersion&) const = default;
};

// The version of the open file, or nothing when it cannot be looked at.
inline std::optional<FileVersion> open_file_version(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileVersion::of(info);
}

// The version of the open file, taken once the clock has moved past its last change. File times
// may come from a clock that moves on only every few milliseconds, and a change made within the
// same tick as the last one could otherwise carry the same change time; after this, any change
// carries a later one. Waits a tick at most a few times, for a change time the clock has not
// reached (a clock set back) must not hold the caller up.
inline std::optional<FileVersion> settled_file_version(int fd) {
  for (int tries = 0;; ++tries) {
    auto version = open_file_version(fd);
    timespec now{};
    if (!version || ::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || tries == 3) return version;
    if (now.tv_sec > version->changed_seconds ||
        (now.tv_sec == version->changed_seconds && now.tv_nsec > version->changed_nanoseconds))
      return version;
    timespec tick{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    ::nanosleep(&tick, nullptr);
  }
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
