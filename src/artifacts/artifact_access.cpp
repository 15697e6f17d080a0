#include "artifacts/artifact_access.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "artifacts/artifact_store.hpp"
#include "artifacts/exports_in_flight.hpp"
#include "platform/private_files.hpp"
#include "store/ids_and_times.hpp"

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

Result<std::filesystem::path> check_inside_app_folder(const std::filesystem::path& data_dir,
                                                      std::string_view requested) {
  const std::string as_given(requested);
  const auto outside = [] { return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles))); };
  const auto root = canonical(data_dir.string());
  if (!root) return std::unexpected(AppError::msg(as_given + " is missing"));
  const auto path = canonical(as_given);
  if (!path) {
    // Only a name spelled inside the artifact folders is reported missing: elsewhere the
    // answer must not tell whether something is there.
    const std::filesystem::path spelled = std::filesystem::path(as_given).lexically_normal();
    const bool ours = spelled.is_absolute() &&
                      (in_artifact_folder(*root, spelled) || in_artifact_folder(data_dir.lexically_normal(), spelled));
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

Result<UniqueFd> open_picked(const std::filesystem::path& path) {
  const auto identity = picked_identity(path, PickedFor::Reading);
  const auto refused = [] { return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles))); };
  if (!identity || !picked_by_user(path, PickedFor::Reading)) return refused();
  // Non-blocking, so a fifo put in the file's place cannot hold the open.
  const int fd = ::open(identity->c_str(), O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_RDONLY);
  if (fd < 0) {
    if (errno == ELOOP) return refused();
    return std::unexpected(IoFailure::from_errno(errno));
  }
  UniqueFd file(fd);
  // A folder on the way may have been swapped for a link since it was resolved.
  if (opened_path(file.get()) != *identity) return refused();
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

Result<void> save_picked(const std::filesystem::path& path, const std::filesystem::path& data_dir,
                         const std::function<Result<void>(int)>& fill) {
  const auto identity = picked_identity(path, PickedFor::Writing);
  const auto refused = [] { return std::unexpected(AppError::msg(std::string(kChooseInSaveDialog))); };
  if (!identity || !picked_by_user(path, PickedFor::Writing)) return refused();
  const std::filesystem::path target(*identity);
  const std::string name = target.filename().string();
  const UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return refused();
    return std::unexpected(IoFailure::from_errno(errno));
  }
  // The folder may have been swapped for a link since it was resolved.
  if (opened_path(folder.get()) != target.parent_path().string()) return refused();

  // What is there now is replaced only when it is a regular file, and keeps its permissions;
  // a new file gets the user's usual permissions, not the data folder's.
  mode_t mode = 0666 & ~user_umask();
  struct stat existing {};
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return std::unexpected(IoFailure::from_errno(EISDIR));
    if (!S_ISREG(existing.st_mode)) return refused();
    mode = existing.st_mode & 0777;
  } else if (errno != ENOENT) {
    return std::unexpected(IoFailure::from_errno(errno));
  }

  // The copy is written beside the destination and renamed over it only once whole, so a
  // failed copy (a full disk) leaves the user's file as it was. The data folder keeps a record
  // of it meanwhile, so that one cut short by a kill is removed at the next start.
  auto in_flight = ExportInFlight::begin(data_dir);
  if (!in_flight) return std::unexpected(in_flight.error());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    auto suffix = new_uuid_v4();
    if (!suffix) return std::unexpected(suffix.error());
    temp = "." + name + "." + suffix->substr(0, 8) + ".part";
    fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(IoFailure::from_errno(errno));
  }
  if (fd < 0) return std::unexpected(IoFailure::from_errno(EEXIST));
  const auto fail = [&](AppError error) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto noted = in_flight->note(target.parent_path() / temp, fd); !noted) return fail(noted.error());
  if (::fchmod(fd, mode) != 0) return fail(IoFailure::from_errno(errno));
  if (auto filled = fill(fd); !filled) return fail(filled.error());
  if (::fsync(fd) != 0) return fail(IoFailure::from_errno(errno));
  if (::close(std::exchange(fd, -1)) != 0) return fail(IoFailure::from_errno(errno));
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
    return fail(IoFailure::from_errno(errno));
  if (::fsync(folder.get()) != 0) return std::unexpected(IoFailure::from_errno(errno));
  return {};
}

}  // namespace talvo
