#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_store_artifact(CommandContext&);
Outcome cmd_read_artifact(CommandContext&);
Outcome cmd_export_artifact(CommandContext&);
Outcome cmd_add_input_node(CommandContext&);

}  // namespace talvo
