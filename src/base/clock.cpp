#include "base/clock.hpp"

namespace talvo {

std::int64_t unix_now() {
  return clock_detail::Replacement<std::int64_t>::read([] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  });
}

SteadyClock::time_point steady_now() {
  return clock_detail::Replacement<SteadyClock::time_point>::read([] { return SteadyClock::now(); });
}

}  // namespace talvo
