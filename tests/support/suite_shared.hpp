#pragma once
#include <gtest/gtest.h>

namespace talvo::testing {

// A suite that shares one T among its tests: made before the first test and dropped after the
// last, so a slow start (a process, a server) is paid once per suite.
template <typename T>
class SuiteShared : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new T(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static T& shared() { return *shared_; }

 private:
  static inline T* shared_ = nullptr;
};

}  // namespace talvo::testing
