/*
 * Opens URLs and files on the desktop through GLib. A URL goes straight to a spawned xdg-open. A
 * path is first offered to the file manager over the session bus, and any failure on that route
 * falls through to the same spawn helper with a folder as its target.
 */
#include "platform/opener.hpp"

#include <filesystem>
#include <memory>

#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/private_files.hpp"

namespace talvo {

namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

Result<void> spawn_xdg_open(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  // argv needs writable char pointers, hence the local strings, which outlive the spawn call.
  char* argv[] = {program.data(), argument.data(), nullptr};
  GError* raw = nullptr;
  // The handler (a browser, say) writes the user's files: it runs with the user's own mask,
  // not the data folder's.
  static const mode_t kUserMask = user_umask();
  // Runs in the child between fork and exec. The mask is looked up beforehand in the parent, so
  // the child makes just the one umask call.
  const GSpawnChildSetupFunc with_user_mask = [](gpointer) { ::umask(kUserMask); };
  // Without DO_NOT_REAP the child is reaped by glib and never lingers.
  const gboolean started = g_spawn_async(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      with_user_mask, nullptr, nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!started) {
    return std::unexpected(AppError::msg(
        "The address could not be opened: " + std::string(error ? error->message : "xdg-open did not start") + "."));
  }
  return {};
}

}  // namespace

Result<void> open_with_default_handler(std::string_view url) { return spawn_xdg_open(std::string(url)); }

Result<void> reveal_in_file_manager(const std::string& absolute_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; it counts as a missing file.
  if (!fs::path(absolute_path).is_absolute() || !fs::exists(absolute_path, ec)) {
    return std::unexpected(AppError::msg("There is no file or folder at " + absolute_path + "."));
  }
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (raw) g_error_free(raw);
  if (bus) {
    gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr);
    if (uri) {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&uris, "s", uri);
      // GLib wants the error slot null before each call that may fill it.
      raw = nullptr;
      // Blocks for up to 5000 ms. NO_AUTO_START means a service that is not running is not
      // launched, so the call fails and the fallback below runs. g_variant_new consumes the
      // builder.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                                      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &raw);
      g_free(uri);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
      if (raw) g_error_free(raw);
    } else {
      g_object_unref(bus);
    }
  }
  // Fallback: "/home/u/a.txt" opens "/home/u", while the folder "/home/u/docs" opens itself.
  const fs::path path(absolute_path);
  const bool is_folder = fs::is_directory(path, ec);
  return spawn_xdg_open(is_folder ? path.string() : path.parent_path().string());
}

}  // namespace talvo
