#pragma once
#include <cstdint>
#include <functional>

namespace talvo {

// The current UTC time in whole Unix seconds, the fraction dropped.
std::int64_t unix_now();

// Replaces the account client's clock while it lives, so time windows are tested without waiting.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<std::int64_t()> now);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace talvo
