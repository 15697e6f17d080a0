#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace talvo {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::array<int, 256>& decode_table() {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
      t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return t;
  }();
  return table;
}

struct Decoded {
  std::string bytes;
  std::uint32_t leftover = 0;  // the low `bits` bits are the digits' unused tail
  int bits = 0;
};

// Digits without padding; nullopt on a character outside the alphabet.
std::optional<Decoded> decode_digits(std::string_view digits) {
  const auto& table = decode_table();
  Decoded out;
  out.bytes.reserve(digits.size() * 3 / 4);
  for (unsigned char c : digits) {
    const int v = table[c];
    if (v < 0) return std::nullopt;
    out.leftover = (out.leftover << 6) | static_cast<std::uint32_t>(v);
    out.bits += 6;
    if (out.bits >= 8) {
      out.bits -= 8;
      out.bytes.push_back(static_cast<char>((out.leftover >> out.bits) & 0xff));
    }
  }
  out.leftover &= (1u << out.bits) - 1;
  return out;
}

}  // namespace

std::optional<std::string> decode_base64_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  auto decoded = decode_digits(text.substr(0, text.size() - padding));
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if (!decoded || decoded->leftover != 0) return std::nullopt;
  return std::move(decoded->bytes);
}

std::optional<std::string> decode_base64_lenient(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto decoded = decode_digits(text);
  // Six leftover bits are a lone digit that holds no byte.
  if (!decoded || decoded->bits >= 6) return std::nullopt;
  return std::move(decoded->bytes);
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace talvo
