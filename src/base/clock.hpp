#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace talvo {

// The current UTC time in whole Unix seconds, the fraction dropped.
std::int64_t unix_now();

using SteadyClock = std::chrono::steady_clock;
// The monotonic reading that ages and time-outs are measured by.
SteadyClock::time_point steady_now();

namespace clock_detail {
// One replaceable reading per kind of time, shared by every reader of that kind.
template <class Reading>
struct Replacement {
  static inline std::mutex mutex;
  static inline std::function<Reading()> now;

  template <class Real>
  static Reading read(Real real) {
    {
      std::lock_guard lock(mutex);
      if (now) return now();
    }
    return real();
  }
};
}  // namespace clock_detail

// Replaces one kind of clock reading while it lives, so time windows are tested without waiting.
template <class Reading>
class ScopedClockOf {
 public:
  explicit ScopedClockOf(std::function<Reading()> now) {
    std::lock_guard lock(clock_detail::Replacement<Reading>::mutex);
    clock_detail::Replacement<Reading>::now = std::move(now);
  }
  ~ScopedClockOf() {
    std::lock_guard lock(clock_detail::Replacement<Reading>::mutex);
    clock_detail::Replacement<Reading>::now = nullptr;
  }
  ScopedClockOf(const ScopedClockOf&) = delete;
  ScopedClockOf& operator=(const ScopedClockOf&) = delete;
};

// Replaces unix_now().
using ScopedClock = ScopedClockOf<std::int64_t>;
// Replaces steady_now().
using ScopedSteadyClock = ScopedClockOf<SteadyClock::time_point>;

}  // namespace talvo
