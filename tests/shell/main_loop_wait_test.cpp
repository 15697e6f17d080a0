#include <gtest/gtest.h>

#include "shell/desktop_process.hpp"

namespace talvo {
namespace {

// A condition that held once and no longer holds when asked again, as a page's report does when
// the page changes between two questions: the wait answers the turn that ended it.
TEST(MainLoopWait, AnswersTheConditionAsItStoodWhenTheWaitEnded) {
  int asked = 0;
  EXPECT_TRUE(testing::iterate_main_loop_until([&] { return ++asked == 3; }));
  EXPECT_EQ(asked, 3) << "the condition was asked again after it held";
}

}  // namespace
}  // namespace talvo
