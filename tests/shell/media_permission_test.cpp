/*
 * Runs a table of page URIs through may_use_microphone: the talvo scheme with host localhost
 * passes in either letter case, while other hosts, other schemes and the empty string do not.
 */
#include "shell/media_permission.hpp"

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(MediaPermissionTest, OnlyTheOwnPageMayUseTheMicrophone) {
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  const Case cases[] = {
      {"talvo://localhost/", true},
      {"talvo://localhost/index.html?x=1#y", true},
      {"TALVO://LOCALHOST/", true},
      {"talvo://localhost.evil/", false},
      {"talvo://localhostx/", false},
      {"talvo://other/", false},
      {"https://talvo.ai/", false},
      {"http://127.0.0.1:8080/", false},
      {"blob:talvo://localhost/0b1c", false},
      {"about:blank", false},
      {"", false},
  };
  // The streamed URI names the failing row.
  for (const auto& c : cases) EXPECT_EQ(may_use_microphone(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace talvo
