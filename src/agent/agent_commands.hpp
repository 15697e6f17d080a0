#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_brain_status(CommandContext&);
Outcome cmd_brain_complete(CommandContext&);
Outcome cmd_credits_call(CommandContext&);

}  // namespace talvo
