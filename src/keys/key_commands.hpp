#pragma once
#include "app/command.hpp"

namespace talvo {

Outcome cmd_list_provider_keys(CommandContext&);
Outcome cmd_get_provider_key(CommandContext&);
Outcome cmd_set_provider_key(CommandContext&);
Outcome cmd_delete_provider_key(CommandContext&);

}  // namespace talvo
