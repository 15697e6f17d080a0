#include <gtest/gtest.h>

#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

// The page posts feedback, support messages and usage events to the base the native side uses.
TEST(ServiceBaseServeTest, ThePageReadsTheBaseTheNativeSideUses) {
  struct Case {
    std::string config;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"api_url":"http://127.0.0.1:9//"})", R"("http://127.0.0.1:9")"},
      {R"({"api_url":"/"})", R"("")"},
  };
  for (const auto& c : cases) {
    ServeProcess app({{"config.json", c.config}});
    auto result = app.call("service_base");
    EXPECT_EQ(result.status, 200) << c.config;
    EXPECT_EQ(result.body, c.answer) << c.config;
  }
}

}  // namespace
}  // namespace talvo::testing
