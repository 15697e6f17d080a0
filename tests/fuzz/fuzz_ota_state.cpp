// The live-update state file: a state it accepts writes back as state.json text that reads
// to the same state, and every file the state names is a SHA-256 digest (a file name in the
// store, never a path).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "ota/ota_records.hpp"
#include "ota/ota_state.hpp"

namespace {

void check_bundle(const std::optional<talvo::Bundle>& bundle) {
  if (!bundle) return;
  for (const auto& [path, hash] : bundle->files) FUZZ_CHECK(talvo::is_sha256_hex(hash));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = talvo::read_ota_state(text);
  if (!state) return 0;
  check_bundle(state->active);
  check_bundle(state->previous);
  check_bundle(state->staged);
  const std::string written = talvo::ota_state_text(*state);
  const auto again = talvo::read_ota_state(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(talvo::ota_state_text(*again) == written);
  return 0;
}
