#include "artifacts/exports_in_flight.hpp"

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/durable_file.hpp"

namespace talvo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordFolder = "exports-in-flight";
// A record holds two numbers and one path.
constexpr off_t kRecordLimit = 64 * 1024;

// What a record says: the device and inode of the hidden file, then its absolute path.
struct NotedPart {
  dev_t device = 0;
  ino_t inode = 0;
  fs::path path;
};

std::string record_text(const struct stat& part, const fs::path& path) {
  return std::to_string(part.st_dev) + " " + std::to_string(part.st_ino) + "\n" + path.native();
}

template <typename Number>
bool read_number(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<NotedPart> read_record(std::string_view text) {
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const auto numbers = text.substr(0, line_end);
  const auto space = numbers.find(' ');
  NotedPart noted;
  if (space == std::string_view::npos || !read_number(numbers.substr(0, space), noted.device) ||
      !read_number(numbers.substr(space + 1), noted.inode)) {
    return std::nullopt;
  }
  noted.path = fs::path(std::string(text.substr(line_end + 1)));
  if (!noted.path.is_absolute()) return std::nullopt;
  return noted;
}

std::optional<std::string> read_small_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kRecordLimit) return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return text;
}

// Removes the hidden file only while it is the very file the record noted: a hidden copy's
// name, not followed through a link, on the same device under the same inode. Answers false
// when its folder cannot be reached now (a drive not plugged in), so the record is kept for a
// later start.
bool remove_noted_part(const NotedPart& noted) {
  const std::string name = noted.path.filename().string();
  if (!name.starts_with('.') || !name.ends_with(".part")) return true;
  const UniqueFd folder(::open(noted.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISREG(info.st_mode) || info.st_dev != noted.device || info.st_ino != noted.inode) return true;
  ::unlinkat(folder.get(), name.c_str(), 0);
  return true;
}

}  // namespace

Result<ExportInFlight> ExportInFlight::begin(const fs::path& data_dir) {
  const auto folder = data_dir / kRecordFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(IoFailure::from_error_code(ec));
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = (folder / "export-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoFailure::from_errno(errno));
    // The start-up sweep of another run may have taken the new, empty record for an abandoned
    // one; that record is gone or going, and another is made.
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return ExportInFlight(fs::path(pattern), fd);
    } else if (errno != EWOULDBLOCK) {
      const int failed = errno;
      ::unlink(pattern.c_str());
      ::close(fd);
      return std::unexpected(IoFailure::from_errno(failed));
    }
    ::close(fd);
  }
  return std::unexpected(IoFailure::from_errno(EAGAIN));
}

ExportInFlight::ExportInFlight(ExportInFlight&& other) noexcept
    : record_(std::move(other.record_)), fd_(std::exchange(other.fd_, -1)) {
  other.record_.clear();
}

ExportInFlight::~ExportInFlight() {
  // Unlinked while still locked, so no sweep can read it half-way.
  if (!record_.empty()) ::unlink(record_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ExportInFlight::note(const fs::path& part, int part_fd) {
  struct stat info {};
  if (::fstat(part_fd, &info) != 0) return std::unexpected(IoFailure::from_errno(errno));
  const std::string text = record_text(info, part);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoFailure::from_errno(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) return std::unexpected(IoFailure::from_errno(errno));
  return {};
}

void remove_abandoned_exports(const fs::path& data_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / kRecordFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const UniqueFd record(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (record.get() < 0) continue;
    // Still locked: the process writing that copy is running.
    if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // An empty record is one whose process ended before it had made its hidden file.
    bool settled = true;
    if (const auto text = read_small_file(record.get())) {
      if (const auto noted = read_record(*text)) settled = remove_noted_part(*noted);
    }
    if (settled) ::unlink(it->path().c_str());
  }
}

}  // namespace talvo
