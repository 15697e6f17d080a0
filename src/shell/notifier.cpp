/*
 * Sends a title and body to the desktop through libnotify, or, when a record folder is set, writes
 * them as a line of JSON and shows nothing.
 */
#include "shell/notifier.hpp"

#include <mutex>

#include <libnotify/notify.h>

#include "base/json_text.hpp"
#include "platform/test_seams.hpp"

namespace talvo {

Result<void> show_notification(const std::string& title, const std::string& body) {
  if (seams::record_dir()) {
    OrderedJson line;
    line["title"] = title;
    line["body"] = body;
    seams::record("notifications.jsonl", to_json_text(line));
    return {};
  }
  static std::once_flag init_once;
  static bool ready = false;
  // Initialisation runs once per process and its result is kept: after a failure, later calls
  // return the error without trying again.
  std::call_once(init_once, [] { ready = notify_init("Talvo"); });
  if (!ready) return std::unexpected(AppError::msg("Notifications are not available on this desktop."));
  NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  notify_notification_set_app_name(note, "Talvo");
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown) {
    // The message is copied before the GError that owns it is freed.
    std::string why = error ? error->message : "no notification service answered";
    if (error) g_error_free(error);
    return std::unexpected(AppError::msg("The notification could not be shown: " + why + "."));
  }
  return {};
}

}  // namespace talvo
