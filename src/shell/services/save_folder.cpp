#include "shell/services/save_folder.hpp"

#include <glib.h>

#include "artifacts/artifact_store.hpp"

namespace talvo {

namespace fs = std::filesystem;

std::optional<fs::path> xdg_user_folder(std::string_view kind) {
  const GUserDirectory which = kind == "image"   ? G_USER_DIRECTORY_PICTURES
                               : kind == "video" ? G_USER_DIRECTORY_VIDEOS
                               : kind == "audio" ? G_USER_DIRECTORY_MUSIC
                                                 : G_USER_DIRECTORY_DOCUMENTS;
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

fs::path save_start_folder(std::string_view suggested_name, const std::optional<fs::path>& last_used,
                           const UserFolderLookup& user_folder, const fs::path& home) {
  std::error_code error;
  const auto usable = [&](const std::optional<fs::path>& folder) {
    return folder && !folder->empty() && fs::is_directory(*folder, error);
  };
  if (usable(last_used)) return *last_used;
  const std::string extension = fs::path(suggested_name).extension().string();
  const std::string kind = artifact_kind(std::nullopt, extension.empty() ? "" : std::string_view(extension).substr(1));
  if (auto folder = user_folder(kind); usable(folder)) return *folder;
  if (auto documents = user_folder("file"); usable(documents)) return *documents;
  return home;
}

}  // namespace talvo
