#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_platform(CommandContext&);
Outcome cmd_distribution(CommandContext&);
Outcome cmd_service_base(CommandContext&);
Outcome cmd_ota_info(CommandContext&);
Outcome cmd_startup_update_state(CommandContext&);

}  // namespace talvo
