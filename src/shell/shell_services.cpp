#include "shell/shell_services.hpp"

#include <cctype>
#include <mutex>
#include <set>
#include <thread>

#include "platform/permissions.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

constexpr std::string_view kShellPrefix = "plugin:";

struct LocalOrigins {
  std::mutex mutex;
  std::set<std::string, std::less<>> origins{"talvo://localhost"};
};

LocalOrigins& local_origins() {
  static LocalOrigins origins;
  return origins;
}

CallerOrigin caller_of(const CallOrigin& origin) {
  auto& local = local_origins();
  std::lock_guard lock(local.mutex);
  if (local.origins.contains(origin.origin)) return CallerOrigin::local();
  return CallerOrigin::remote(origin.origin);
}

const OperationTable& operation_table() {
  static const OperationTable table = [] {
    OperationTable t;
    add_app_operations(t);
    add_event_operations(t);
    add_path_operations(t);
    add_window_operations(t);
    add_dialog_operations(t);
    add_notification_operations(t);
    add_opener_operations(t);
    add_process_operations(t);
    add_http_operations(t);
    add_updater_operations(t);
    add_unsupported_operations(t);
    return t;
  }();
  return table;
}

CommandAnswer answer_of(const Outcome& outcome) {
  if (!outcome)
    return CommandAnswer{CommandAnswer::Kind::Rejected, outcome.error().text, nullptr, outcome.error().code};
  return CommandAnswer{outcome->is_bytes ? CommandAnswer::Kind::Bytes : CommandAnswer::Kind::Json, outcome->body};
}

// Operation ids hold ':' and '|', which a page may send percent-encoded in the call's path.
std::string decoded_name(const std::string& name) {
  if (name.find('%') == std::string::npos) return name;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

bool route_shell_call(CommandCall& call, Responder& respond, const CallOrigin& origin) {
  if (auto name = decoded_name(call.name); name.starts_with(kShellPrefix)) {
    call.name = std::move(name);
  } else {
    return false;
  }
  // In a one-view window the web view carries the window's label.
  auto grants =
      PermissionAuthority::shared().admit_call(call.name, origin.window_label, origin.window_label, caller_of(origin));
  const OperationTable::Entry* entry = grants ? operation_table().find(call.name) : nullptr;
  if (!entry) {
    respond(CommandAnswer{CommandAnswer::Kind::Rejected, shell_refusal_text(call.name), nullptr, "not_allowed"});
    return true;
  }
  auto run = [entry, call = std::move(call), grants = std::move(*grants), respond = std::move(respond)] {
    static const Json empty = Json::object();
    const Json& args = std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : empty;
    const ShellCall shell_call{call.name, call, args, grants};
    Outcome outcome = [&]() -> Outcome {
      try {
        return entry->fn(shell_call);
      } catch (const std::exception& e) {
        return std::unexpected(Rejection{e.what()});
      }
    }();
    respond(answer_of(outcome));
  };
  if (entry->runs == Runs::InPlace) {
    run();
  } else {
    std::thread(std::move(run)).detach();
  }
  return true;
}

}  // namespace

void install_shell_services(CommandChannel& channel) {
  operation_table();
  channel.set_shell_operations(&route_shell_call);
}

void add_local_page_origin(std::string origin) {
  auto& local = local_origins();
  std::lock_guard lock(local.mutex);
  local.origins.insert(std::move(origin));
}

}  // namespace talvo
