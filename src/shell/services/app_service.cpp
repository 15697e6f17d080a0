/*
 * Answers the page's calls about the application, its event listeners and features this system
 * does not offer. Each add_ function puts named operations into an OperationTable, and small
 * factory functions build the handlers, so calls that differ only in a constant or an argument key
 * share their code. Listener calls go through a ListenerIds set that hands out numbers; no event
 * is delivered from here. The two sets are function statics because the handlers keep references
 * to them.
 */
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <webkit2/webkit2.h>

#include "base/service_config.hpp"
#include "shell/app_context.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

constexpr std::string_view kAppVersion = "0.7.9";

// Listener ids handed to the page; the shell keeps them so a removal can be checked.
class ListenerIds {
 public:
  // Ids start at 1 and are not handed out again: after an add, the removal of 1 and another add,
  // the page holds 2.
  std::uint64_t add() {
    std::lock_guard lock(mutex_);
    ids_.insert(next_);
    return next_++;
  }
  bool remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return ids_.erase(id) > 0;
  }

 private:
  // Taken by both methods, so calls on several threads cannot receive the same id.
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::set<std::uint64_t> ids_;
};

// The AppImage runtime sets APPIMAGE, so that is asked first. Otherwise the target of
// /proc/self/exe decides: /usr/bin/app gives "deb", /home/me/build/app gives nothing. A link that
// cannot be read gives nothing too, as the error-code form does not throw.
std::optional<std::string> bundle_type() {
  if (std::getenv("APPIMAGE")) return "appimage";
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.string().starts_with("/usr/")) return "deb";
  return std::nullopt;  // run from a build folder
}

// "file:saved" passes; "file saved" and an empty name do not. The unsigned char parameter matters,
// since std::isalnum is undefined for negative values.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

ShellOperation constant(OrderedJson value) {
  return [value = std::move(value)](const ShellCall&) -> Outcome { return Reply::json(value); };
}

// The handler keeps a reference to the set and a view of the key, so both must outlive it; the
// callers here pass statics and string literals. A refused name uses up no id.
ShellOperation add_listener(ListenerIds& ids, std::string_view name_key) {
  return [&ids, name_key](const ShellCall& call) -> Outcome {
    auto name = TRY(call.text(name_key));
    if (!valid_event_name(name)) {
      return call.invalid(name_key, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    return Reply::json(Json(ids.add()));
  };
}

ShellOperation remove_listener(ListenerIds& ids, std::string_view id_key) {
  return [&ids, id_key](const ShellCall& call) -> Outcome {
    auto id = TRY(call.handle(id_key));
    ids.remove(id);  // removing a listener that is gone already is no failure
    return Reply::null();
  };
}

// Checks the arguments and answers null. The target is read before the event, so when both are
// wrong the target is the one reported.
ShellOperation emit(bool targeted) {
  return [targeted](const ShellCall& call) -> Outcome {
    if (targeted) {
      TRY(call.text("target"));
    }
    auto name = TRY(call.text("event"));
    if (!valid_event_name(name)) {
      return call.invalid("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    // The page keeps its own listeners; native code sends it no events.
    return Reply::null();
  };
}

}  // namespace

void add_app_operations(OperationTable& t) {
  static ListenerIds app_listeners;
  t.add("plugin:app|version", Runs::InPlace, constant(OrderedJson(kAppVersion)));
  t.add("plugin:app|name", Runs::InPlace, constant(OrderedJson(kProductName)));
  // These functions report the WebKit library loaded at run time, which may be newer than the
  // headers this was built with.
  t.add("plugin:app|shell_version", Runs::InPlace, [](const ShellCall&) -> Outcome {
    return Reply::json(Json(std::to_string(webkit_get_major_version()) + "." +
                            std::to_string(webkit_get_minor_version()) + "." +
                            std::to_string(webkit_get_micro_version())));
  });
  t.add("plugin:app|identifier", Runs::InPlace, constant(OrderedJson(kAppIdentifier)));
  t.add("plugin:app|bundle_type", Runs::InPlace, [](const ShellCall&) -> Outcome {
    const auto type = bundle_type();
    return type ? Reply::json(Json(*type)) : Reply::null();
  });
  t.add("plugin:app|register_listener", Runs::InPlace, add_listener(app_listeners, "event"));
  t.add("plugin:app|remove_listener", Runs::InPlace, remove_listener(app_listeners, "id"));
  t.add("plugin:app|supports_multiple_windows", Runs::InPlace, constant(OrderedJson(true)));
}

// Counted apart from the app listeners: both sets start at 1, so the same number can be live in
// each and must go back to the matching removal.
void add_event_operations(OperationTable& t) {
  static ListenerIds event_listeners;
  t.add("plugin:event|listen", Runs::InPlace, add_listener(event_listeners, "event"));
  t.add("plugin:event|unlisten", Runs::InPlace, remove_listener(event_listeners, "eventId"));
  t.add("plugin:event|emit", Runs::InPlace, emit(false));
  t.add("plugin:event|emit_to", Runs::InPlace, emit(true));
}

void add_unsupported_operations(OperationTable& t) {
  // Images, menus and the tray icon serve window decorations the page does not draw on this system.
  t.add_all({"plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
             "plugin:image|size"},
            Runs::InPlace, [](const ShellCall&) { return not_supported_here(); });
  t.add_all({"plugin:menu|new",
             "plugin:menu|append",
             "plugin:menu|prepend",
             "plugin:menu|insert",
             "plugin:menu|remove",
             "plugin:menu|remove_at",
             "plugin:menu|items",
             "plugin:menu|get",
             "plugin:menu|popup",
             "plugin:menu|create_default",
             "plugin:menu|set_as_app_menu",
             "plugin:menu|set_as_window_menu",
             "plugin:menu|text",
             "plugin:menu|set_text",
             "plugin:menu|is_enabled",
             "plugin:menu|set_enabled",
             "plugin:menu|set_accelerator",
             "plugin:menu|set_as_windows_menu_for_nsapp",
             "plugin:menu|set_as_help_menu_for_nsapp",
             "plugin:menu|is_checked",
             "plugin:menu|set_checked",
             "plugin:menu|set_icon"},
            Runs::InPlace, [](const ShellCall&) { return not_supported_here(); });
  t.add_all({"plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
             "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
             "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
             "plugin:tray|set_icon_with_as_template", "plugin:tray|set_show_menu_on_left_click"},
            Runs::InPlace, [](const ShellCall&) { return not_supported_here(); });
}

}  // namespace talvo
