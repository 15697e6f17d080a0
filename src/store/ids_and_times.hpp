#pragma once
#include <chrono>
#include <string>

#include "base/app_error.hpp"

namespace talvo {

// A random version-4 UUID in lower-case hyphenated form, from the system's random source.
Result<std::string> new_uuid_v4();

// RFC 3339 in UTC with "+00:00": no fraction on a whole second, else 3, 6 or 9 digits, the
// fewest that hold the nanoseconds exactly. Text order of these values is time order.
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

}  // namespace talvo
