// The strict JSON reader: whatever it accepts re-reads, from its own compact text, to the
// same value; what it refuses is refused with a message, never a crash.
#include <cstdint>
#include <string_view>

#include "base/strict_json.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A leading '#' line names the member whose object may repeat keys, as the live-update
  // manifest uses it.
  std::string_view repeatable;
  if (text.starts_with("#")) {
    const auto end = text.find('\n');
    repeatable = text.substr(1, end == std::string_view::npos ? 0 : end - 1);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  const auto value = talvo::parse_json_no_duplicates(text, repeatable);
  if (!value) {
    FUZZ_CHECK(!value.error().display_text().empty());
    return 0;
  }
  const std::string written = talvo::to_json_text(*value);
  const auto again = talvo::parse_json_no_duplicates(written, repeatable);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(talvo::to_json_text(*again) == written);

  if (const auto u = talvo::json_uint(*value, 1000)) FUZZ_CHECK(*u <= 1000 && value->is_number_integer());
  if (const auto i = talvo::json_int64(*value)) FUZZ_CHECK(value->is_number_integer());
  return 0;
}
