#pragma once
#include "base/command.hpp"

namespace talvo {

// The page's product-analytics settings: {key, api_host, ui_host}, set when the program is built.
// An empty key means the page runs no product-analytics client. A test build may take the key from
// TALVO_TEST_POSTHOG_KEY, so one test can run the client against a local fake while every other
// run, like a shipped build without a key, sends the vendor nothing.
Outcome cmd_product_analytics(CommandContext&);

}  // namespace talvo
