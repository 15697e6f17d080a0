#include "agent/agent_commands.hpp"

#include "agent/credits_call.hpp"
#include "agent/included_brain.hpp"

namespace talvo {

Outcome cmd_brain_status(CommandContext& context) {
  return Reply::json(included_brain_json(brain_status(*context.state)));
}

Outcome cmd_brain_complete(CommandContext& context) {
  const auto& images = context.args.optional_text_list("images");
  return Reply::json(
      brain_completion_json(brain_complete(*context.state, context.args.text("system"), context.args.text("prompt"),
                                           images.value_or(std::vector<std::string>{}))));
}

Outcome cmd_credits_call(CommandContext& context) {
  // The body goes out as the page wrote it, its members in the page's order.
  const OrderedJson body = context.call.ordered_member("body");
  const std::string query = context.args.optional_text("query").value_or(std::string());
  auto reply = credits_call(*context.state, context.args.text("op"), query, body.is_null() ? nullptr : &body);
  if (!reply) return reject(reply.error());
  return Reply::json(credits_call_reply_json(*reply));
}

}  // namespace talvo
