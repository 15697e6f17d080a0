#pragma once
#include <filesystem>
#include <string_view>

#include "app/app_error.hpp"

namespace talvo {

inline constexpr std::string_view kOnlyOwnFiles = "Only files in Talvo's own folder can be opened.";

// The canonical path of a regular file stored directly in one of the artifact folders of the
// data folder (<data>/artifacts, <data>/projects/<id>/artifacts). A path that does not resolve
// answers "<path> is missing"; anything else outside those folders (the database, other files
// of the data folder, folders, links leading out) answers kOnlyOwnFiles.
Result<std::filesystem::path> check_inside_app_folder(const std::filesystem::path& data_dir, std::string_view requested);

// Whether the native open or save dialog handed this path to the page during this run.
bool picked_by_user(const std::filesystem::path& path);

}  // namespace talvo
