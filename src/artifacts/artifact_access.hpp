#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/app_error.hpp"
#include "base/durable_file.hpp"
#include "platform/picked_paths.hpp"

namespace talvo {

inline constexpr std::string_view kOnlyOwnFiles = "Only files in Talvo's own folder can be opened.";
inline constexpr std::string_view kChooseInSaveDialog = "Choose where to save the file in the save dialog.";

// The canonical path of a regular file stored directly in one of the artifact folders of the
// data folder (<data>/artifacts, <data>/projects/<id>/artifacts). A path spelled inside those
// folders that does not resolve answers "<path> is missing"; anything else outside them (the
// database, other files of the data folder, folders, links leading out, and any path elsewhere
// whether or not it exists) answers kOnlyOwnFiles, so the refusal tells nothing about the
// user's other files.
Result<std::filesystem::path> check_inside_app_folder(const std::filesystem::path& data_dir,
                                                      std::string_view requested);

// Whether the request names, now, what a dialog of this run handed out for that use.
bool picked_by_user(const std::filesystem::path& path, PickedFor use);
// Whether a dialog handed out exactly this path for that use (it may be gone since).
bool handed_out_by_dialog(const std::filesystem::path& path, PickedFor use);

// Opens a file picked in the open dialog, as it resolves now, without following a final link,
// and only when the kernel's own view of the opened entry is still the granted one.
Result<UniqueFd> open_picked(const std::filesystem::path& path);

// Writes where the user chose in the save dialog: fill writes the whole content into a new file
// beside the destination, which then replaces the destination. On any failure the temporary
// file is removed and what was at the destination stays as it was; the data folder records the
// temporary file while it exists, for remove_abandoned_exports. A link or other non-regular
// entry in the chosen place is refused, as is a folder on the way swapped since the choice.
Result<void> save_picked(const std::filesystem::path& path, const std::filesystem::path& data_dir,
                         const std::function<Result<void>(int)>& fill);

}  // namespace talvo
