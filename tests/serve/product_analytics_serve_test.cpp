#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "support/shipped_build.hpp"
#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

// Without a key of its own the build gives the page none, so the page never starts the vendor's
// client; only a test build takes a key from the environment.
TEST(ProductAnalyticsServeTest, ThePageGetsTheBuildsKeyAndHosts) {
  const std::string test_key = "phc_" + std::string(44, 'x');
  struct Case {
    std::map<std::string, std::string> environment;
    std::string key;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"TALVO_TEST_POSTHOG_KEY", test_key}}, built_without_test_seams() ? "" : test_key},
  };
  for (const auto& c : cases) {
    ServeProcess app({}, c.environment);
    const auto result = app.call("product_analytics");
    ASSERT_EQ(result.status, 200);
    const Json answer = Json::parse(result.body);
    ASSERT_EQ(answer.size(), 3u) << result.body;
    EXPECT_EQ(answer.at("key"), c.key);
    for (const char* host : {"api_host", "ui_host"}) {
      EXPECT_TRUE(answer.at(host).get<std::string>().starts_with("https://")) << result.body;
    }
  }
}

}  // namespace
}  // namespace talvo::testing
