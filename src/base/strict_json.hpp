#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_text.hpp"

namespace talvo {

// One JSON value with white space around it, refusing a member named twice at any depth;
// except inside an object that is the value of a member named repeatable_member, where the
// last of a repeated key wins.
Result<Json> parse_json_no_duplicates(std::string_view text, std::string_view repeatable_member = {});

// The value when it is a JSON integer written without sign, fraction or exponent that is at
// most max.
std::optional<std::uint64_t> json_uint(const Json& value, std::uint64_t max);

// The value when it is a JSON integer written without fraction or exponent that fits in
// a signed 64-bit number.
std::optional<std::int64_t> json_int64(const Json& value);

}  // namespace talvo
