#include <atomic>

#include "shell/notifier.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

std::expected<std::pair<std::string, std::string>, Rejection> read_note(const ShellCall& call, const Json& note) {
  if (!note.is_object() || !note.contains("title") || !note["title"].is_string()) {
    return call.invalid("title", "a notification needs a title");
  }
  std::string body;
  if (note.contains("body") && !note["body"].is_null()) {
    if (!note["body"].is_string()) return call.invalid("body", "expected a string");
    body = note["body"].get<std::string>();
  }
  return std::pair{note["title"].get<std::string>(), body};
}

Outcome notify(const ShellCall& call) {
  auto note = TRY(read_note(call, call.args));
  if (auto shown = show_notification(note.first, note.second); !shown) return reject(shown.error());
  return Reply::null();
}

}  // namespace

void add_notification_operations(OperationTable& t) {
  // The desktop asks no permission of programs that notify.
  t.add("plugin:notification|is_permission_granted", Runs::InPlace,
        [](const ShellCall&) -> Outcome { return Reply::json(Json(true)); });
  t.add_all({"plugin:notification|request_permission", "plugin:notification|permission_state",
             "plugin:notification|check_permissions"},
            Runs::InPlace, [](const ShellCall&) -> Outcome { return Reply::json(Json("granted")); });
  t.add_all({"plugin:notification|notify", "plugin:notification|show"}, Runs::OwnThread, notify);
  t.add("plugin:notification|batch", Runs::OwnThread, [](const ShellCall& call) -> Outcome {
    const auto list = call.args.find("notifications");
    if (list == call.args.end() || !list->is_array()) return call.invalid("notifications", "expected a sequence");
    for (const auto& item : *list) {
      auto note = TRY(read_note(call, item));
      if (auto shown = show_notification(note.first, note.second); !shown) return reject(shown.error());
    }
    return Reply::null();
  });
  static std::atomic<std::uint64_t> next_listener{1};
  t.add("plugin:notification|register_listener", Runs::InPlace,
        [](const ShellCall&) -> Outcome { return Reply::json(Json(next_listener++)); });
  t.add("plugin:notification|remove_listener", Runs::InPlace, [](const ShellCall&) { return Reply::null(); });
  // Nothing is scheduled and nothing shown is tracked on this desktop.
  t.add_all({"plugin:notification|get_pending", "plugin:notification|get_active"}, Runs::InPlace,
            [](const ShellCall&) -> Outcome { return Reply::json(Json::array()); });
  t.add_all({"plugin:notification|cancel", "plugin:notification|remove_active"}, Runs::InPlace,
            [](const ShellCall&) { return Reply::null(); });
  t.add_all({"plugin:notification|register_action_types", "plugin:notification|create_channel",
             "plugin:notification|delete_channel", "plugin:notification|list_channels"},
            Runs::InPlace, [](const ShellCall&) { return not_supported_here(); });
}

}  // namespace talvo
