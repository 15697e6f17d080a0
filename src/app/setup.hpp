#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "platform/data_dir.hpp"
#include "state/app_state.hpp"

namespace talvo {

// Builds the one AppState: data folder, database, HTTP client, service base address,
// live-update state and provider-key cache. The error is the failure's display text.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(const AppContext& context);

}  // namespace talvo
