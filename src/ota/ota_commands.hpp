#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_ota_check(CommandContext&);
Outcome cmd_ota_apply(CommandContext&);
Outcome cmd_ota_confirm(CommandContext&);

}  // namespace talvo
