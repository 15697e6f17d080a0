#include "shell/shell_services.hpp"

namespace talvo {

void install_shell_services(CommandChannel&) {}

}  // namespace talvo
