#include "support/shipped_build.hpp"

#include <regex>

#include "shipped_build_suites.hpp"

namespace talvo::testing {

bool suite_runs_in_shipped_build() {
  static const std::regex suites(kShippedBuildSuites);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test && std::regex_search(test->test_suite_name(), suites);
}

}  // namespace talvo::testing
