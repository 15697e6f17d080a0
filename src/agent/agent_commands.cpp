#include "agent/agent_commands.hpp"

#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_brain_status(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_brain_complete(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_credits_call(CommandContext& context) { return not_yet_available(context); }

}  // namespace talvo
