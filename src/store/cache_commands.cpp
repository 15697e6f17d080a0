#include "store/cache_commands.hpp"

#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_cache_get(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_cache_put(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_cache_clear(CommandContext& context) { return not_yet_available(context); }

}  // namespace talvo
