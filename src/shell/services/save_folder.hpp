#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace talvo {

// The user's folder for a kind of file ("image", "video", "audio", anything else for
// documents), or nullopt when the user has none.
using UserFolderLookup = std::function<std::optional<std::filesystem::path>(std::string_view kind)>;

// The user's XDG folders: pictures, videos, music, documents.
std::optional<std::filesystem::path> xdg_user_folder(std::string_view kind);

// Where the save dialog opens for a suggested file name: the last folder a save went to while
// it still exists, else the user's folder for the name's kind of file, else the documents
// folder, else home.
std::filesystem::path save_start_folder(std::string_view suggested_name,
                                        const std::optional<std::filesystem::path>& last_used,
                                        const UserFolderLookup& user_folder, const std::filesystem::path& home);

}  // namespace talvo
