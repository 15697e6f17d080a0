#pragma once
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace talvo {

// Hands a URL to the desktop's default handler: xdg-open started with an argument vector,
// the URL one argument as it is, no shell in between. Answers once the handler has started.
Result<void> open_with_default_handler(std::string_view url);

// Shows a file or folder in the file manager: the desktop's FileManager1 service selects it;
// without one, the folder that holds it opens.
Result<void> reveal_in_file_manager(const std::string& absolute_path);

}  // namespace talvo
