#include <gtest/gtest.h>

#include "base/hex_text.hpp"

namespace talvo {
namespace {

TEST(HexText, WritesBytesAsDigitsInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_text(bytes, sizeof bytes), "000fa0ff");
  std::string upper = "%";
  append_hex(upper, bytes + 2, 1, /*upper_case=*/true);
  EXPECT_EQ(upper, "%A0");
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

TEST(HexText, LenientDecodingKeepsMalformedEscapesAsWritten) {
  struct Case {
    std::string_view text;
    bool plus_as_space;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"},   {"%e2%82%AC", false, "\xe2\x82\xac"},
      {"100%", false, "100%"},   {"%2", false, "%2"},
      {"%zz%41", false, "%zzA"}, {"%252e", false, "%2e"},  // once, not twice
      {"a+b%2B", false, "a+b+"}, {"a+b%2B", true, "a b+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_lenient(c.text, c.plus_as_space), c.decoded) << c.text;
  }
}

}  // namespace
}  // namespace talvo
