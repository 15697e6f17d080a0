#include <gtest/gtest.h>

#include "platform/test_seams.hpp"
#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

constexpr const char* kHosts = R"("api_host":"https://eu.i.posthog.com","ui_host":"https://eu.posthog.com"})";

// Without a key of its own the build gives the page none, so the page never starts the vendor's
// client; only a test build takes a key from the environment.
TEST(ProductAnalyticsServeTest, ThePageGetsTheBuildsKeyAndHosts) {
  const std::string test_key = "phc_" + std::string(44, 'x');
  ServeProcess plain;
  EXPECT_EQ(plain.call("product_analytics").body, std::string(R"({"key":"",)") + kHosts);
  ServeProcess with_key({}, {{"TALVO_TEST_POSTHOG_KEY", test_key}});
  const std::string expected_key = seams::kCompiledIn ? test_key : "";
  EXPECT_EQ(with_key.call("product_analytics").body, R"({"key":")" + expected_key + R"(",)" + kHosts);
}

}  // namespace
}  // namespace talvo::testing
