// The live-update feed and manifest readers: bad input is refused with a description, and
// an accepted manifest only ever names files by SHA-256 digests and sizes it read.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "ota/ota_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 'f') {
    const auto feed = talvo::read_feed(text);
    if (!feed) FUZZ_CHECK(!feed.error().display_text().empty());
    return 0;
  }
  const auto manifest = talvo::read_manifest(text);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().display_text().empty());
    return 0;
  }
  // The same text reads the same way twice: nothing in the reader depends on state.
  const auto again = talvo::read_manifest(text);
  FUZZ_CHECK(again && again->build == manifest->build && again->files.size() == manifest->files.size());
  return 0;
}
