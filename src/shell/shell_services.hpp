#pragma once
#include <memory>
#include <string>

#include "shell/command_channel.hpp"
#include "shell/services/window_host.hpp"

namespace talvo {

// Registers the shell's services (opener, notification, dialog, file system, process,
// HTTP bridge) on the command channel, behind the window's permissions.
void install_shell_services(CommandChannel& channel);

// The origin of a page the program serves itself (the desktop scheme is always one); calls
// from any other origin count as remote and no grant admits them.
void add_local_page_origin(std::string origin);

// The desktop window answers the window and web-view queries once it exists; until then (and
// in --serve mode) the services answer for a window that is not on this screen.
void set_shell_window_host(std::shared_ptr<ShellWindowHost> host);

}  // namespace talvo
