#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/json_text.hpp"

namespace talvo {

// One JSON value with white space around it, refusing a member named twice at any depth.
Result<Json> parse_json_no_duplicates(std::string_view text);

// The value when it is a JSON integer written without fraction or exponent that fits in
// a signed 64-bit number.
std::optional<std::int64_t> json_int64(const Json& value);

}  // namespace talvo
