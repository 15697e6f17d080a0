#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/app_error.hpp"

namespace talvo {
namespace {

Result<std::unique_ptr<int>> boxed(int value) {
  if (value < 0) return std::unexpected(AppError::msg("Negative.", "negative"));
  return std::make_unique<int>(value);
}

Result<void> check(int value) {
  if (value == 0) return std::unexpected(AppError::msg("Zero.", "zero"));
  return {};
}

// Each step is recorded, so a test sees where the first failure stopped the function.
Result<int> sum(int a, int b, std::vector<std::string>& steps) {
  const auto first = TRY(boxed(a));
  steps.push_back("first");
  TRY(check(b));
  steps.push_back("checked");
  const auto second = TRY(boxed(b));
  steps.push_back("second");
  return *first + *second;
}

TEST(TryTest, AnswersTheValueOrReturnsTheFirstErrorUnchanged) {
  struct Case {
    int a, b;
    std::vector<std::string> steps;
    std::string code;  // empty: the sum is expected
  };
  const Case cases[] = {
      {2, 3, {"first", "checked", "second"}, ""},
      {-1, 3, {}, "negative"},
      {2, 0, {"first"}, "zero"},
      {2, -4, {"first", "checked"}, "negative"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    const auto result = sum(c.a, c.b, steps);
    EXPECT_EQ(steps, c.steps) << c.a << "," << c.b;
    if (c.code.empty()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.a + c.b);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code(), c.code);
    }
  }
}

}  // namespace
}  // namespace talvo
