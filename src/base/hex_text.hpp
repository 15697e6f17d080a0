#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// Appends each byte as two hexadecimal digits, lower case unless asked otherwise.
void append_hex(std::string& out, const unsigned char* bytes, std::size_t count, bool upper_case = false);
std::string hex_text(const unsigned char* bytes, std::size_t count);

// Escapes every byte but the unreserved ones (letters, digits, "-._~") as %XX, upper case.
std::string percent_encode(std::string_view bytes);

// Decodes %XX escapes where a path or name must be exact: a cut or non-hex escape, or a NUL
// byte (written or decoded), makes the whole text invalid.
std::optional<std::string> percent_decode_strict(std::string_view text);

// Decodes %XX escapes the way browsers read URLs and form fields: a malformed escape stays as
// written. With plus_as_space, "+" reads as a space (query components).
std::string percent_decode_lenient(std::string_view text, bool plus_as_space = false);

}  // namespace talvo
