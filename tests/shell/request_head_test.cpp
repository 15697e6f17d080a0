#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/request_head.hpp"

namespace talvo {
namespace {

// Reads `bytes` into a head as if they came in the pieces that `cuts` ends, and answers what is
// left of the head once it is complete (empty when it never is).
std::string read_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts,
                           std::size_t limit = 1 << 20) {
  RequestHead head(limit);
  std::string buffer;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    buffer.append(bytes, from, cut - from);
    from = cut;
    buffer.resize(head.read(buffer.data(), buffer.size()));
    if (head.complete()) return buffer.substr(0, head.head_size());
  }
  return {};
}

// Every line ending and every cookie line may be cut anywhere, a CR apart from its LF included:
// the head read is the same, with no cookie in it.
TEST(RequestHeadTest, CookieLinesLeaveTheHeadWhereverItsPiecesAreCut) {
  const struct {
    std::string sent;
    std::string head;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nCookie: x=1; y=2\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: a\r\nAccept: */*"},
      {"GET / HTTP/1.1\r\ncookie: x\rstill=1\r\nCOOKIE:\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a"},
      {"GET / HTTP/1.1\r\nHost: a\r\nCookie: x=1\r\n\r\n", "GET / HTTP/1.1\r\nHost: a"},
      {"GET / HTTP/1.1\r\nCookies: x=1\r\nX-Cookie: y\r\n\r\n", "GET / HTTP/1.1\r\nCookies: x=1\r\nX-Cookie: y"},
      {"GET /cookie: HTTP/1.1\r\n\r\n", "GET /cookie: HTTP/1.1"},
      {"\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    const std::size_t size = c.sent.size();
    EXPECT_EQ(read_in_pieces(c.sent, {size}), c.head) << c.sent;
    for (std::size_t cut = 1; cut < size; ++cut)
      EXPECT_EQ(read_in_pieces(c.sent, {cut, size}), c.head) << c.sent << cut;
    std::vector<std::size_t> bytes;
    for (std::size_t end = 1; end <= size; ++end) bytes.push_back(end);
    EXPECT_EQ(read_in_pieces(c.sent, bytes), c.head) << c.sent;
  }
}

TEST(RequestHeadTest, TheBytesAfterTheHeadStayAsTheyCame) {
  RequestHead head(1 << 20);
  std::string buffer = "POST / HTTP/1.1\r\nCookie: a\r\n\r\nCookie: body\r\n\r\n";
  buffer.resize(head.read(buffer.data(), buffer.size()));
  ASSERT_TRUE(head.complete());
  EXPECT_EQ(buffer.substr(head.head_size()), "\r\n\r\nCookie: body\r\n\r\n");
}

TEST(RequestHeadTest, CookiesPastTheLimitAreTooMany) {
  RequestHead head(20);
  std::string buffer = "GET / HTTP/1.1\r\nCookie: 0123";
  buffer.resize(head.read(buffer.data(), buffer.size()));
  EXPECT_FALSE(head.cookies_over());
  buffer += "45678\r\nCookie: 9\r\n";
  buffer.resize(head.read(buffer.data(), buffer.size()));
  EXPECT_TRUE(head.cookies_over());
  EXPECT_FALSE(head.complete());
}

}  // namespace
}  // namespace talvo
