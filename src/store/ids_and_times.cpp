#include "store/ids_and_times.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "base/hex_text.hpp"

namespace talvo {

Result<std::string> new_uuid_v4() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError(IoFailure::from_errno(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    append_hex(out, &bytes[i], 1);
  }
  return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto ns_total = time_point_cast<nanoseconds>(instant);
  const auto day = floor<days>(ns_total);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> time(ns_total - day);
  const long long nanos = time.subseconds().count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                        static_cast<long long>(time.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

}  // namespace talvo
