/*
 * Turns bytes into hexadecimal or percent-escaped text and reads percent escapes back. Both
 * encoders write their digits through append_hex, and both decoders take an escape through
 * escaped_byte, so they agree on what a whole escape is and differ in how they treat a malformed
 * one, a NUL and a plus sign.
 */
#include "base/hex_text.hpp"

namespace talvo {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_hex(std::string& out, const unsigned char* bytes, std::size_t count, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    // The high half goes first: 0x2f picks digits 2 and 15, giving "2f".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
}

std::string hex_text(const unsigned char* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  append_hex(out, bytes, count);
  return out;
}

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      append_hex(out, &byte, 1, /*upper_case=*/true);
    }
  }
  return out;
}

namespace {

// The byte an escape at text[at] ("%XX") stands for, if it is a whole one.
std::optional<char> escaped_byte(std::string_view text, std::size_t at) {
  // at + 2 is the index of the second digit, so a cut "%4" is refused before anything past the
  // view is read. "%41" gives 4 * 16 + 1 = 65, 'A'.
  if (at + 2 >= text.size()) return std::nullopt;
  const int hi = hex_digit_value(text[at + 1]);
  const int lo = hex_digit_value(text[at + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<char>(hi * 16 + lo);
}

}  // namespace

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      const auto byte = escaped_byte(text, i);
      if (!byte) return std::nullopt;
      c = *byte;
      // Decoded bytes are not scanned again, so "%2541" yields "%41".
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string percent_decode_lenient(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (const auto byte = escaped_byte(text, i)) {
        out += *byte;
        i += 2;
        continue;
      }
    }
    // An escaped plus was added above and does not get here, so "%2B" stays '+' even with
    // plus_as_space.
    out += plus_as_space && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace talvo
