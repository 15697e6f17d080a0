#pragma once
#include <functional>
#include <string>

#include "base/dispatcher.hpp"

namespace talvo {

// Who sent a call: the window label and the page origin it came from.
struct CallOrigin {
  std::string window_label;  // "main"
  std::string origin;        // e.g. "talvo://localhost" or "http://<name>.localhost:PORT"
};

// Routes one call from the page: the shell's own service operations first, then the
// program's commands. Both transports (the desktop window and --serve) send every call here.
class CommandChannel {
 public:
  // Answers true when the name is a shell operation (the call is then answered by it).
  using ShellOperations = std::function<bool(CommandCall&, Responder&, const CallOrigin&)>;

  explicit CommandChannel(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  void set_shell_operations(ShellOperations operations) { shell_ = std::move(operations); }

  // False, with nothing answered, when the name is neither; the transport then answers
  // with command_not_found_text().
  bool route(CommandCall call, Responder respond, const CallOrigin& origin) {
    if (shell_ && shell_(call, respond, origin)) return true;
    return dispatcher_.dispatch(std::move(call), std::move(respond));
  }

  // Whether `command` is a program command that reads its request body itself.
  bool reads_raw_body(std::string_view command) const {
    const CommandSpec* spec = dispatcher_.find(command);
    return spec != nullptr && spec->raw_request;
  }

 private:
  Dispatcher& dispatcher_;
  ShellOperations shell_;
};

}  // namespace talvo
