#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace talvo::testing {

// Percent-encodes every byte but ASCII letters, digits and -_.!~*'(), as the page encodes
// the x-talvo-request header.
inline std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace talvo::testing
