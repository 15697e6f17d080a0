#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/services/operation_table.hpp"

extern char** environ;

namespace talvo {

namespace {

// The running program's own arguments, as the system recorded them.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace

void add_process_operations(OperationTable& t) {
  t.add("plugin:process|restart", Runs::InPlace, [](const ShellCall&) -> Outcome {
    auto args = own_arguments();
    if (args.empty()) return std::unexpected(Rejection{"The program cannot find how it was started."});
    // Answer first, then start the new program and end this one.
    std::thread([args = std::move(args)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      pid_t pid = 0;
      posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
      _exit(0);
    }).detach();
    return Reply::null();
  });
}

}  // namespace talvo
