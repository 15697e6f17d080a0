#pragma once
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace talvo::testing {

inline constexpr const char* kOwnMountsVariable = "TALVO_TEST_OWN_MOUNTS";

// Whether this process is the run of a test made by rerun_with_own_mounts.
inline bool with_own_mounts() {
  const char* flag = std::getenv(kOwnMountsVariable);
  return flag != nullptr && std::string(flag) == "1";
}

// Runs the current test again in a child process with user and mount namespaces of its own, so
// that it can mount small file systems (mount_small_disk) and fill a disk for real while
// nothing of this machine's mounts changes. Answers the child's exit status; its output is
// this process's output.
inline int rerun_with_own_mounts() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> args = {"unshare",
                                   "--user",
                                   "--map-root-user",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "env",
                                   std::string(kOwnMountsVariable) + "=1",
                                   std::string(self, static_cast<std::size_t>(n)),
                                   std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a run with its own mounts: a fresh tmpfs of `size` (for example "4m") on folder, for as
// long as this object lives.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, const std::string& size) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + size;
    mounted_ = ::mount("talvo-small-disk", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) ADD_FAILURE() << "mounting a small disk failed: " << std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::filesystem::path& path() const { return folder_; }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace talvo::testing
