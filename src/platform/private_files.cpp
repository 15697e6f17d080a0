#include "platform/private_files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

namespace talvo {

namespace {

std::atomic<mode_t> saved_umask{static_cast<mode_t>(-1)};

}  // namespace

void keep_new_files_private() {
  const mode_t before = ::umask(077);
  mode_t unset = static_cast<mode_t>(-1);
  saved_umask.compare_exchange_strong(unset, before);
}

mode_t user_umask() {
  const mode_t saved = saved_umask.load();
  if (saved != static_cast<mode_t>(-1)) return saved;
  // Not changed by this process: read it where setting it is not needed.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

void make_folder_private(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec || fs::is_symlink(status)) continue;
    const fs::perms wanted =
        fs::is_directory(status) ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write);
    if ((status.permissions() & fs::perms::mask) != wanted) {
      fs::permissions(it->path(), wanted, fs::perm_options::replace, entry_ec);
    }
  }
}

}  // namespace talvo
