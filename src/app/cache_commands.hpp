#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_cache_get(CommandContext&);
Outcome cmd_cache_put(CommandContext&);
Outcome cmd_cache_age(CommandContext&);
Outcome cmd_cache_clear(CommandContext&);

}  // namespace talvo
