#pragma once
#include <string_view>

#include "base/command.hpp"

namespace talvo {

// An export whose source did not read back at the size it had when the copy began.
inline constexpr std::string_view kSourceChangedWhileCopied =
    "The file changed while it was being copied, so nothing was saved. Try again.";

Outcome cmd_store_artifact(CommandContext&);
Outcome cmd_read_artifact(CommandContext&);
Outcome cmd_export_artifact(CommandContext&);
Outcome cmd_add_input_node(CommandContext&);

}  // namespace talvo
