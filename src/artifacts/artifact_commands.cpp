#include "artifacts/artifact_commands.hpp"

#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_store_artifact(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_read_artifact(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_export_artifact(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_add_input_node(CommandContext& context) { return not_yet_available(context); }

}  // namespace talvo
