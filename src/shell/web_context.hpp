#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_scheme.hpp"

namespace talvo {

// Names the window of a web view that sends a request; nothing for a view that is not ours.
using ViewLabel = std::function<std::optional<std::string>(WebKitWebView*)>;

// A web context whose local storage and caches persist under `storage_dir`, with the page's
// scheme registered as secure and answered by `scheme` (which must outlive the context).
// Answers reach WebKit on the main thread, whichever thread a command answers on.
WebKitWebContext* new_app_web_context(const std::filesystem::path& storage_dir, AppScheme& scheme, ViewLabel label_of);

}  // namespace talvo
