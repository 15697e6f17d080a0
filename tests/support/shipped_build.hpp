#pragma once
#include <gtest/gtest.h>

#include "platform/test_seams.hpp"

namespace talvo::testing {

// Whether the running test's suite is one the shipped build's run keeps: that build (without the
// test seams) runs only the suites named in tests/shipped_build_suites.txt.
bool suite_runs_in_shipped_build();

}  // namespace talvo::testing

// Ends a test that only a build without the test seams can show. In a build with the seams the
// test is passed over, and it fails if the shipped build's run leaves its suite out: then no run
// would show it at all.
#define SKIP_UNLESS_SHIPPED_BUILD()                                                       \
  do {                                                                                    \
    if (::talvo::seams::kCompiledIn) {                                                    \
      if (!::talvo::testing::suite_runs_in_shipped_build())                               \
        ADD_FAILURE() << "only the shipped build can show this test, but its run leaves " \
                         "the suite out: name it in tests/shipped_build_suites.txt";      \
      GTEST_SKIP() << "only a build without the test seams can show this";                \
    }                                                                                     \
  } while (false)
