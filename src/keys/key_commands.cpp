#include "keys/key_commands.hpp"

#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_list_provider_keys(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_get_provider_key(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_set_provider_key(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_delete_provider_key(CommandContext& context) { return not_yet_available(context); }

}  // namespace talvo
