#include "account/account_commands.hpp"

#include "account/onboarding.hpp"
#include "account/sign_in.hpp"

namespace talvo {

namespace {

Outcome null_or_rejection(const Result<void>& done) {
  if (!done) return reject(done.error());
  return Reply::null();
}

}  // namespace

Outcome cmd_account_state(CommandContext& context) {
  auto answer = account_state_json(*context.state);
  if (!answer) return reject(answer.error());
  return Reply::json_text(std::move(*answer));
}

Outcome cmd_auth_send_code(CommandContext& context) {
  return null_or_rejection(send_email_code(*context.state, context.args.text("email")));
}

Outcome cmd_auth_verify_code(CommandContext& context) {
  return null_or_rejection(verify_email_code(*context.state, context.args.text("email"), context.args.text("code")));
}

Outcome cmd_auth_review(CommandContext& context) {
  return null_or_rejection(review_sign_in(*context.state, context.args.text("email"), context.args.text("code")));
}

Outcome cmd_auth_oauth(CommandContext& context) {
  BrowserSignIn how;
  how.timeout = browser_sign_in_timeout();
  return null_or_rejection(browser_sign_in(*context.state, context.args.text("provider"), how));
}

Outcome cmd_auth_sign_out(CommandContext& context) { return null_or_rejection(sign_out(*context.state)); }

Outcome cmd_onboarding_complete(CommandContext& context) {
  if (auto done = complete_onboarding(*context.state, context.args.text_list("interests")); !done) {
    return reject(done.error());
  }
  return Reply::null();
}

}  // namespace talvo
