#pragma once
#include "shell/app_context.hpp"
#include "shell/command_channel.hpp"

namespace talvo {

// Runs the desktop window on the GTK main loop: the setup hook runs on the loop's first
// idle, then the windows open. Answers the process exit code.
int run_desktop(AppContext& context, StateManager& states, CommandChannel& channel);

}  // namespace talvo
