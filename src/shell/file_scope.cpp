#include "shell/file_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

namespace talvo {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool strictly_inside(const std::string& real, const std::string& folder) {
  if (folder == "/") return real.size() > 1;
  return real.size() > folder.size() + 1 && real.compare(0, folder.size(), folder) == 0 && real[folder.size()] == '/';
}

}  // namespace

ScopedFile::ScopedFile(ScopedFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)), size(other.size) {}

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    path = std::move(other.path);
    size = other.size;
  }
  return *this;
}

ScopedFile::~ScopedFile() {
  if (fd >= 0) ::close(fd);
}

int ScopedFile::release() { return std::exchange(fd, -1); }

std::expected<ScopedFile, ScopeRefusal> open_in_scope(const std::filesystem::path& folder,
                                                      std::string_view native_path) {
  if (native_path.empty() || native_path.front() != '/' || native_path.find('\0') != std::string_view::npos) {
    return std::unexpected(ScopeRefusal::Malformed);
  }
  const auto root = real_path(folder.string());
  if (!root) return std::unexpected(ScopeRefusal::NotFound);
  const auto real = real_path(std::string(native_path));
  if (!real) return std::unexpected(ScopeRefusal::NotFound);
  if (!strictly_inside(*real, *root)) return std::unexpected(ScopeRefusal::OutsideScope);

  ScopedFile file;
  file.fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file.fd < 0) return std::unexpected(errno == ELOOP ? ScopeRefusal::OutsideScope : ScopeRefusal::NotFound);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(ScopeRefusal::NotFound);
  if (!S_ISREG(info.st_mode)) return std::unexpected(ScopeRefusal::NotRegularFile);
  // A folder on the way may have been swapped for a link since the check: ask the kernel
  // where the open file really is.
  char linked[PATH_MAX];
  const std::string fd_link = "/proc/self/fd/" + std::to_string(file.fd);
  const ssize_t n = ::readlink(fd_link.c_str(), linked, sizeof linked - 1);
  if (n > 0) {
    linked[n] = '\0';
    if (!strictly_inside(linked, *root)) return std::unexpected(ScopeRefusal::OutsideScope);
  }
  // Reads block normally from here on.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  file.path = *real;
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

std::optional<std::filesystem::path> scope_folder(std::string_view pattern, const std::filesystem::path& data_dir) {
  constexpr std::string_view kPrefix = "$APPDATA";
  constexpr std::string_view kAnyDepth = "/**";
  if (!pattern.starts_with(kPrefix) || !pattern.ends_with(kAnyDepth)) return std::nullopt;
  std::string_view middle = pattern.substr(kPrefix.size(), pattern.size() - kPrefix.size() - kAnyDepth.size());
  if (middle.empty()) return data_dir;
  // "$APPDATA//x/**" would name the absolute folder /x: the joined path must stay relative.
  if (middle.front() != '/' || middle.starts_with("//") || middle.find("..") != std::string_view::npos ||
      middle.find('*') != std::string_view::npos) {
    return std::nullopt;
  }
  return data_dir / std::filesystem::path(middle.substr(1));
}

std::filesystem::path file_protocol_folder(const std::vector<std::string>& patterns,
                                           const std::filesystem::path& data_dir) {
  std::filesystem::path folder;
  for (const auto& pattern : patterns) {
    if (auto named = scope_folder(pattern, data_dir)) folder = *named;
  }
  return folder;
}

}  // namespace talvo
