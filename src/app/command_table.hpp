#pragma once
#include <span>
#include <string_view>

#include "base/command.hpp"

namespace talvo {

// Every command of the program, in one table.
std::span<const CommandSpec> command_table();

// The row for an exact command name, or null.
const CommandSpec* find_command(std::string_view name);

// Answer of a command whose subsystem is not built yet.
Outcome not_yet_available(CommandContext&);

}  // namespace talvo
