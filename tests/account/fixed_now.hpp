#pragma once
#include <cstdint>

namespace talvo::testing {

// The moment the account tests' clock stands at.
inline constexpr std::int64_t kNow = 1'800'000'000;

}  // namespace talvo::testing
