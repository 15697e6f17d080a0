#include "account/account_commands.hpp"

#include "account/onboarding.hpp"
#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_account_state(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_auth_send_code(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_auth_verify_code(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_auth_review(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_auth_oauth(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_auth_sign_out(CommandContext& context) { return not_yet_available(context); }

Outcome cmd_onboarding_complete(CommandContext& context) {
  if (auto done = complete_onboarding(*context.state, context.args.text_list("interests")); !done) {
    return reject(done.error());
  }
  return Reply::null();
}

}  // namespace talvo
