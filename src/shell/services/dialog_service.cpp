/*
 * Shows the open, save and message dialogs the page asks for and turns the user's choice into a
 * JSON answer. Each handler reads all its arguments, stops at the first bad one, shows the dialog
 * and waits for it. A file dialog closed without a choice answers null, which is not an error.
 * Chosen paths are recorded in PickedPaths before the page learns them, so a command that follows
 * at once finds them there. Save dialogs also share the last folder used, under a mutex.
 */
#include <filesystem>
#include <mutex>

#include <glib.h>

#include "shell/dialogs.hpp"
#include "platform/picked_paths.hpp"
#include "shell/services/operation_table.hpp"
#include "shell/services/save_folder.hpp"

namespace talvo {

namespace {

// The folder the last save went to, for the next save dialog of this run.
std::mutex last_save_mutex;
// Empty until the first confirmed save of this run; read and written under last_save_mutex.
std::optional<std::filesystem::path> last_save_folder;

// A missing or null list means no filters, while one malformed entry refuses the whole list. For
// example, {name: "Images", extensions: ["png", "jpg"]} becomes one FileFilter with two
// extensions.
std::expected<std::vector<FileFilter>, Rejection> read_filters(const ShellCall& call) {
  std::vector<FileFilter> filters;
  const auto found = call.args.find("filters");
  if (found == call.args.end() || found->is_null()) return filters;
  auto bad = [&] { return call.invalid("filters", "expected a sequence of {name, extensions}"); };
  if (!found->is_array()) return bad();
  for (const auto& f : *found) {
    // The contains checks must come before the lookups: operator[] on a const JSON object is
    // undefined for a key that is absent.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      return bad();
    }
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) return bad();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Outcome open_dialog(const ShellCall& call) {
  OpenDialogOptions options;
  auto title = call.optional_text("title");
  auto multiple = call.optional_flag("multiple");
  auto directory = call.optional_flag("directory");
  auto default_path = call.optional_text("defaultPath");
  auto filters = read_filters(call);
  // Nothing above may be dereferenced before this check, since each value may hold a rejection
  // instead.
  if (auto bad = first_rejection(title, multiple, directory, default_path, filters)) return std::unexpected(*bad);
  options.title = *title;
  options.multiple = multiple->value_or(false);
  options.directory = directory->value_or(false);
  options.default_path = *default_path;
  options.filters = std::move(*filters);
  auto chosen = show_open_dialog(options);
  // The result has two layers: the outer one tells whether the dialog could be shown, the inner
  // one whether the user chose anything.
  if (!chosen) return reject(chosen.error());
  if (!*chosen) return Reply::null();
  // Commands that read a file the user picked accept only what a dialog handed out.
  for (const auto& path : **chosen) PickedPaths::shared().remember(path, PickedFor::Reading);
  // The shape follows the request, not the number of files: with multiple set, a single choice is
  // still a list of one.
  if (options.multiple) return Reply::json(Json(**chosen));
  return Reply::json(Json((*chosen)->front()));
}

Outcome save_dialog(const ShellCall& call) {
  SaveDialogOptions options;
  auto title = call.optional_text("title");
  auto default_path = call.optional_text("defaultPath");
  auto filters = read_filters(call);
  if (auto bad = first_rejection(title, default_path, filters)) return std::unexpected(*bad);
  options.title = *title;
  options.default_path = *default_path;
  options.filters = std::move(*filters);
  {
    // Held only while the start folder is worked out. Holding it while the dialog is open would
    // block other save calls until the user answers.
    std::lock_guard lock(last_save_mutex);
    // Only the file name of the suggested path is passed on: "/tmp/out/cat.png" gives "cat.png",
    // and no suggestion gives an empty name.
    options.start_folder =
        save_start_folder(std::filesystem::path(options.default_path.value_or("")).filename().string(),
                          last_save_folder, xdg_user_folder, g_get_home_dir())
            .string();
  }
  auto chosen = show_save_dialog(options);
  if (!chosen) return reject(chosen.error());
  if (!*chosen) return Reply::null();
  {
    std::lock_guard lock(last_save_mutex);
    // Reached only after a confirmed choice, so a cancelled dialog leaves the earlier folder in
    // place. Saving to /tmp/out/cat.png records /tmp/out.
    last_save_folder = std::filesystem::path(**chosen).parent_path();
  }
  // The one place the page may write to.
  PickedPaths::shared().remember(**chosen, PickedFor::Writing);
  return Reply::json(Json(**chosen));
}

Outcome message_dialog(const ShellCall& call) {
  MessageDialogOptions options;
  auto message = call.text("message");
  auto title = call.optional_text("title");
  auto kind = call.optional_text("kind");
  auto buttons = call.optional_text("buttons");
  if (auto bad = first_rejection(message, title, kind, buttons)) return std::unexpected(*bad);
  options.message = *message;
  options.title = *title;
  // Kinds and button sets are compared exactly, so "Warning" is refused; a missing value takes the
  // default here.
  const std::string k = kind->value_or("info");
  if (k == "info")
    options.kind = MessageKind::Info;
  else if (k == "warning")
    options.kind = MessageKind::Warning;
  else if (k == "error")
    options.kind = MessageKind::Error;
  else
    return call.invalid("kind", "expected one of `info`, `warning`, `error`");
  const std::string b = buttons->value_or("Ok");
  if (b == "Ok")
    options.buttons = MessageButtons::Ok;
  else if (b == "OkCancel")
    options.buttons = MessageButtons::OkCancel;
  else if (b == "YesNo")
    options.buttons = MessageButtons::YesNo;
  else if (b == "YesNoCancel")
    options.buttons = MessageButtons::YesNoCancel;
  else
    return call.invalid("buttons", "expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`");
  auto chosen = show_message_dialog(options);
  if (!chosen) return reject(chosen.error());
  return Reply::json(Json(*chosen));
}

}  // namespace

// These handlers return only once the user has answered, hence a thread of their own.
void add_dialog_operations(OperationTable& t) {
  t.add("plugin:dialog|open", Runs::OwnThread, open_dialog);
  t.add("plugin:dialog|save", Runs::OwnThread, save_dialog);
  t.add("plugin:dialog|message", Runs::OwnThread, message_dialog);
}

}  // namespace talvo
