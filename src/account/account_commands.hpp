#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_account_state(CommandContext&);
Outcome cmd_auth_send_code(CommandContext&);
Outcome cmd_auth_verify_code(CommandContext&);
Outcome cmd_auth_review(CommandContext&);
Outcome cmd_auth_oauth(CommandContext&);
Outcome cmd_auth_sign_out(CommandContext&);
Outcome cmd_onboarding_complete(CommandContext&);

}  // namespace talvo
