#pragma once
#include "shell/command_channel.hpp"

namespace talvo {

// Registers the shell's services (opener, notification, dialog, file system, process,
// HTTP bridge) on the command channel, behind the window's permissions.
void install_shell_services(CommandChannel& channel);

}  // namespace talvo
