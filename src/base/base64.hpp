#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// Decodes standard base64 ("+" and "/") with canonical "=" padding: the length is a multiple
// of four and the unused bits of the last group are zero. Anything else is refused.
std::optional<std::string> decode_base64_canonical(std::string_view text);

// Decodes standard base64 as clients often send it: "=" padding optional (any run of it is
// dropped) and the unused bits of the last group ignored. A lone last digit is refused.
std::optional<std::string> decode_base64_lenient(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace talvo
