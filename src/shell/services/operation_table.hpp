#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"
#include "platform/permissions.hpp"

namespace talvo {

// One admitted call of a shell operation.
struct ShellCall {
  std::string_view operation;
  const CommandCall& call;
  const Json& args;                         // the JSON payload (an empty object for a bytes payload)
  const std::vector<CommandGrant>& grants;  // the grants that admitted it

  // Decoded arguments; the error is the complete rejection text.
  std::expected<std::string, Rejection> text(std::string_view key) const;
  std::expected<std::optional<std::string>, Rejection> optional_text(std::string_view key) const;
  std::expected<std::uint64_t, Rejection> handle(std::string_view key) const;
  std::expected<std::optional<bool>, Rejection> optional_flag(std::string_view key) const;
  std::unexpected<Rejection> invalid(std::string_view key, std::string_view reason) const;
};

// The first rejection among decoded arguments, in the order given.
template <class... T>
std::optional<Rejection> first_rejection(const std::expected<T, Rejection>&... values) {
  std::optional<Rejection> found;
  ((found = found ? found : (values ? std::nullopt : std::optional<Rejection>(values.error()))), ...);
  return found;
}

using ShellOperation = std::function<Outcome(const ShellCall&)>;

// Where an operation runs: in place on the delivering thread, or on a thread of its own for
// one that waits (on the network, a dialog, the user), so the window's thread never blocks.
enum class Runs { InPlace, OwnThread };

class OperationTable {
 public:
  void add(std::string operation, Runs runs, ShellOperation fn);
  // The same answer for several operations.
  void add_all(const std::vector<std::string_view>& operations, Runs runs, const ShellOperation& fn);

  struct Entry {
    Runs runs;
    ShellOperation fn;
  };
  const Entry* find(std::string_view operation) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The answer of a granted operation that has no meaning on this system.
Outcome not_supported_here();
std::string not_supported_text();

// Registration of each service's operations.
void add_app_operations(OperationTable& table);
void add_event_operations(OperationTable& table);
void add_path_operations(OperationTable& table);
void add_window_operations(OperationTable& table);
void add_dialog_operations(OperationTable& table);
void add_notification_operations(OperationTable& table);
void add_opener_operations(OperationTable& table);
void add_process_operations(OperationTable& table);
void add_http_operations(OperationTable& table);
void add_updater_operations(OperationTable& table);
void add_unsupported_operations(OperationTable& table);

}  // namespace talvo
