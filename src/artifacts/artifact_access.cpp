#include "artifacts/artifact_access.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "artifacts/artifact_store.hpp"
#include "platform/private_files.hpp"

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

// Where the kernel says an open descriptor leads.
std::optional<std::string> opened_path(int fd) {
  char linked[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), linked, sizeof linked - 1);
  if (n <= 0) return std::nullopt;
  return std::string(linked, static_cast<std::size_t>(n));
}

#ifdef TALVO_TEST_SEAMS
// Test builds may name files picked in the open dialog up front, one a line, since a
// browser-driven test cannot click through the native dialogs.
void seed_test_picks() {
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    const char* list = std::getenv("TALVO_TEST_PICKED_PATHS");
    if (list == nullptr) return;
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view one = rest.substr(0, end);
      if (!one.empty()) PickedPaths::shared().remember(std::filesystem::path(std::string(one)), PickedFor::Reading);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  });
}
#else
void seed_test_picks() {}
#endif

}  // namespace

Result<std::filesystem::path> check_inside_app_folder(const std::filesystem::path& data_dir, std::string_view requested) {
  const std::string as_given(requested);
  const auto outside = [] { return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles))); };
  const auto root = canonical(data_dir.string());
  if (!root) return std::unexpected(AppError::msg(as_given + " is missing"));
  const auto path = canonical(as_given);
  if (!path) {
    // Only a name spelled inside the artifact folders is reported missing: elsewhere the
    // answer must not tell whether something is there.
    const std::filesystem::path spelled = std::filesystem::path(as_given).lexically_normal();
    const bool ours = spelled.is_absolute() && (in_artifact_folder(*root, spelled) ||
                                                in_artifact_folder(data_dir.lexically_normal(), spelled));
    if (ours) return std::unexpected(AppError::msg(as_given + " is missing"));
    return outside();
  }
  if (!in_artifact_folder(*root, *path)) return outside();
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return outside();
  return *path;
}

bool picked_by_user(const std::filesystem::path& path, PickedFor use) {
  seed_test_picks();
  return PickedPaths::shared().grants(path, use);
}

bool handed_out_by_dialog(const std::filesystem::path& path, PickedFor use) {
  seed_test_picks();
  return PickedPaths::shared().handed_out(path, use);
}

Result<UniqueFd> open_picked(const std::filesystem::path& path, PickedFor use) {
  const auto identity = picked_identity(path, use);
  const auto refused = [use] {
    return std::unexpected(AppError::msg(std::string(use == PickedFor::Writing ? kChooseInSaveDialog : kOnlyOwnFiles)));
  };
  if (!identity || !picked_by_user(path, use)) return refused();
  // Non-blocking, so a fifo put in the file's place cannot hold the open.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  bool created = false;
  int fd = -1;
  if (use == PickedFor::Reading) {
    fd = ::open(identity->c_str(), flags | O_RDONLY);
  } else {
    fd = ::open(identity->c_str(), flags | O_WRONLY | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (!created && errno == EEXIST) fd = ::open(identity->c_str(), flags | O_WRONLY);
  }
  if (fd < 0) {
    if (errno == ELOOP) return refused();
    return std::unexpected(IoFailure::from_errno(errno));
  }
  UniqueFd file(fd);
  // A folder on the way may have been swapped for a link since it was resolved.
  if (opened_path(file.get()) != *identity) return refused();
  if (use == PickedFor::Writing) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(IoFailure::from_errno(errno));
    if (!S_ISREG(info.st_mode)) return refused();
    if (::ftruncate(file.get(), 0) != 0) return std::unexpected(IoFailure::from_errno(errno));
    // The user's own files get the user's usual permissions, not the data folder's.
    if (created) (void)::fchmod(file.get(), 0666 & ~user_umask());
  }
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace talvo
