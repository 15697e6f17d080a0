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

Result<Result<int>> nested(int value) {
  if (value < 0) return std::unexpected(AppError::msg("Outer.", "outer"));
  if (value == 0) return Result<int>(std::unexpected(AppError::msg("Inner.", "inner")));
  return Result<int>(value);
}

Result<int> unwrap_twice(int value) { return TRY(TRY(nested(value))) * 2; }

TEST(TryTest, NestsAndStopsAtEitherLevel) {
  EXPECT_EQ(unwrap_twice(4).value(), 8);
  EXPECT_EQ(unwrap_twice(0).error().code(), "inner");
  EXPECT_EQ(unwrap_twice(-1).error().code(), "outer");
}

// A named Result keeps its value and error: TRY copies out of it and moves nothing.
Result<std::string> first_word(const Result<std::string>& named) {
  const std::string text = TRY(named);
  return text.substr(0, text.find(' '));
}

TEST(TryTest, LeavesANamedResultAsItWas) {
  const Result<std::string> words = std::string("spring ad cut");
  EXPECT_EQ(first_word(words).value(), "spring");
  EXPECT_EQ(*words, "spring ad cut");
  const Result<std::string> failed = std::unexpected(AppError::msg("Gone.", "gone"));
  EXPECT_EQ(first_word(failed).error().code(), "gone");
  EXPECT_EQ(failed.error().code(), "gone");
}

}  // namespace
}  // namespace talvo
