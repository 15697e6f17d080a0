#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace talvo::testing {

// A private X server for one test, so parallel tests never see each other's windows.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":N"
  // Runs an X client (xwininfo, xprop, import) against this display; answers its output,
  // or nothing when it failed.
  std::optional<std::string> run(const std::string& command) const;

 private:
  bool start(int number);
  void stop_server();

  int pid_ = -1;
  std::string name_;
};

// build/talvo in desktop mode with a throwaway HOME and XDG folders; stderr is kept.
class DesktopProcess {
 public:
  DesktopProcess(const PrivateDisplay* display, std::map<std::string, std::string> environment = {});
  ~DesktopProcess();
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  // Creates the process; call after placing anything in home().
  void start();
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_home() const { return home_.path() / "data"; }
  int pid() const { return pid_; }
  std::string stderr_text() const;
  // True once stderr holds `text`, waiting at most `timeout`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;
  // The exit code once the process ended within `timeout`; -1 for a signal.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }
  // SIGTERM, then the exit code.
  std::optional<int> stop();

 private:
  const PrivateDisplay* display_;
  std::map<std::string, std::string> environment_;
  TempDir home_;
  int pid_ = -1;
};

// Turns this thread's GTK main loop until `done` holds; the deadline only stops a test that
// would otherwise hang. `done` is asked once a turn, and its last answer is the one given.
bool iterate_main_loop_until(const std::function<bool()>& done,
                             std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Drops the caller's reference to a GObject (a web context, say) and turns the main loop until
// the object is gone, so nothing it calls back into can outlive it. Answers whether it went
// before the deadline.
bool release_and_wait_until_gone(void* object, std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace talvo::testing
