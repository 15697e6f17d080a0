#include "shell/desktop_process.hpp"

#include <glib-object.h>
#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace talvo::testing {

namespace {

// Display numbers far above the ones desktops and our session script use, drawn at random so a
// number is almost never taken again soon after a server let it go: a server that is still
// shutting down removes its socket file by name and could take a newcomer's with it.
int pick_display_number() {
  static std::mt19937 draw{std::random_device{}()};
  return std::uniform_int_distribution<int>(1000, 59999)(draw);
}

}  // namespace

PrivateDisplay::PrivateDisplay() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int number = pick_display_number();
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    if (start(number)) return;
  }
  throw std::runtime_error("no private X server could be started");
}

// Starts Xvfb on `number`; true once a client got in. A server that exits (the number was
// taken meanwhile) or never takes a client is stopped, and the caller draws another number.
bool PrivateDisplay::start(int number) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const std::string display = ":" + std::to_string(number);
  pid_ = fork();
  if (pid_ == 0) {
    // The server goes with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    // Without -noreset the server resets whenever its last client leaves, and refuses whoever
    // connects meanwhile: a probe that just left would lock the next client out.
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1600x1000x24",
           "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The server writes its number once it listens; end of file means it gave up.
  std::string announced;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') announced += c;
  close(fds[0]);
  name_ = display;
  if (announced == std::to_string(number)) {
    // Proof that clients get in, rather than trusting the announcement alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (run("xdpyinfo >/dev/null")) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  stop_server();
  return false;
}

void PrivateDisplay::stop_server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

PrivateDisplay::~PrivateDisplay() { stop_server(); }

std::optional<std::string> PrivateDisplay::run(const std::string& command) const {
  const std::string line = "DISPLAY=" + name_ + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

DesktopProcess::DesktopProcess(const PrivateDisplay* display, std::map<std::string, std::string> environment)
    : display_(display), environment_(std::move(environment)) {}

DesktopProcess::~DesktopProcess() { stop(); }

void DesktopProcess::start() {
  const auto err = home_.path() / "stderr.txt";
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    if (display_) {
      setenv("DISPLAY", display_->name().c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    // The DMA-BUF renderer only costs time and memory on a virtual display.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    for (const auto& [k, v] : environment_) setenv(k.c_str(), v.c_str(), 1);
    execl(TALVO_BINARY, TALVO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
}

std::string DesktopProcess::stderr_text() const {
  std::ifstream in(home_.path() / "stderr.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DesktopProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stderr_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return stderr_text().find(text) != std::string::npos;
}

std::optional<int> DesktopProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> DesktopProcess::stop() {
  if (pid_ <= 0) return std::nullopt;
  kill(pid_, SIGTERM);
  auto code = wait_for_exit(std::chrono::seconds(20));
  if (!code && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return code;
}

bool iterate_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // A tick wakes the blocking turn now and then, for conditions no event of this loop reports.
  const guint tick = g_timeout_add(
      25, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // The condition is asked once a turn and its last answer is the one given: asking again to
  // answer could see a state that came after the one that ended the wait, and a condition may do
  // work of its own (ask the page, say) each time it is asked.
  bool met = false;
  while (!(met = done()) && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return met;
}

bool release_and_wait_until_gone(void* object, std::chrono::milliseconds deadline) {
  gpointer watched = object;
  g_object_add_weak_pointer(G_OBJECT(object), &watched);
  g_object_unref(object);
  const bool gone = iterate_main_loop_until([&watched] { return watched == nullptr; }, deadline);
  if (!gone) g_object_remove_weak_pointer(G_OBJECT(watched), &watched);
  return gone;
}

}  // namespace talvo::testing
