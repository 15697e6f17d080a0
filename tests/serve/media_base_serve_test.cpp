#include <gtest/gtest.h>

#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

// The media server is the desktop window's: a page served to a browser is told there is none,
// and plays stored media from blob URLs.
TEST(MediaBaseServeTest, TheBrowserTransportHasNoMediaServer) {
  ServeProcess app;
  const auto result = app.call("media_base");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, R"({"base":null})");
}

}  // namespace
}  // namespace talvo::testing
