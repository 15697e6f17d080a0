#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "store/records.hpp"

namespace talvo {

struct AppState;

// Where a picked path points: a local file, or a URL that names none.
struct PickedSource {
  std::optional<std::string> local_path;  // absent for URLs that name no local file
  std::optional<std::string> failure;     // the input error reading it would give
};
PickedSource resolve_picked_source(std::string_view text);

// The last component of a path, ignoring trailing separators and "."; "input" when there is
// none (a path ending in "..") or it is not UTF-8.
std::string import_title(std::string_view path);

// The text after the title's last '.', unless that dot is its first character.
std::optional<std::string_view> name_extension(std::string_view title);

// "image:42" holding a picture becomes "Image 42"; other titles stay as they are.
std::string document_title(const std::string& title, std::string_view kind);

// Copies a picked file (or a file already stored) into the project's artifact folder, records
// it as a finished input node and makes that node the project's head.
Result<Node> import_input_file(AppState& state, std::string_view project_id, std::string_view path);

}  // namespace talvo
