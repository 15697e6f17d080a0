#include "account/clock.hpp"

#include <chrono>
#include <mutex>

namespace talvo {

namespace {
std::mutex clock_mutex;
std::function<std::int64_t()> replaced;
}  // namespace

std::int64_t unix_now() {
  {
    std::lock_guard lock(clock_mutex);
    if (replaced) return replaced();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ScopedClock::ScopedClock(std::function<std::int64_t()> now) {
  std::lock_guard lock(clock_mutex);
  replaced = std::move(now);
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex);
  replaced = nullptr;
}

}  // namespace talvo
