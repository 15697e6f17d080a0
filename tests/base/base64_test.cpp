#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/base64.hpp"

namespace talvo {
namespace {

TEST(Base64, CanonicalAndLenientDecodingAgreeOnWellFormedTextAndPartOnTheRest) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
    std::optional<std::string> lenient;
  };
  const Case cases[] = {
      {"", "", ""},
      {"TWFu", "Man", "Man"},
      {"TWE=", "Ma", "Ma"},
      {"TQ==", "M", "M"},
      {"TWE", std::nullopt, "Ma"},            // padding left out
      {"TQ===", std::nullopt, "M"},           // too much padding
      {"TWF=", std::nullopt, "Ma"},           // unused bits set
      {"TWFuT", std::nullopt, std::nullopt},  // a lone last digit
      {"TW-u", std::nullopt, std::nullopt},   // outside the alphabet
      {"T=Fu", std::nullopt, std::nullopt},   // padding inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_canonical(c.text), c.canonical) << c.text;
    EXPECT_EQ(decode_base64_lenient(c.text), c.lenient) << c.text;
  }
}

TEST(Base64, EncodingRoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t length : {0u, 1u, 2u, 3u, 256u}) {
    const auto part = bytes.substr(0, length);
    EXPECT_EQ(decode_base64_canonical(encode_base64(part)), part);
    EXPECT_EQ(decode_base64_lenient(encode_base64(part)), part);
  }
}

}  // namespace
}  // namespace talvo
