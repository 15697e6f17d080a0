#include "app/product_analytics.hpp"

#include "platform/test_seams.hpp"

namespace talvo {

Outcome cmd_product_analytics(CommandContext&) {
  OrderedJson answer;
  answer["key"] = seams::product_analytics_key().value_or(TALVO_POSTHOG_KEY);
  answer["api_host"] = TALVO_POSTHOG_API_HOST;
  answer["ui_host"] = TALVO_POSTHOG_UI_HOST;
  return Reply::json(answer);
}

}  // namespace talvo
