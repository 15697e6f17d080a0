#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/command_channel.hpp"

namespace talvo {

struct AppState;

// Builds the one AppState; the error is the failure's display text.
using SetupHook = std::function<std::expected<std::shared_ptr<AppState>, std::string>(const AppContext&)>;

// Runs the desktop window on the GTK main loop: the setup hook runs on the loop's first
// idle, then the windows open. Answers the process exit code.
int run_desktop(AppContext& context, StateManager& states, CommandChannel& channel, SetupHook setup);

}  // namespace talvo
