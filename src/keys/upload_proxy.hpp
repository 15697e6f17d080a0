#pragma once
#include "app/command.hpp"

namespace talvo {

Outcome cmd_provider_upload(CommandContext&);

}  // namespace talvo
