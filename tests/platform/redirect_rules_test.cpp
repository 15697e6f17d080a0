/*
 * Checks the rules for following a redirect as plain string questions, with no server involved:
 * whether two addresses share an origin, where a Location header leads, and which method the next
 * request uses.
 */
#include <gtest/gtest.h>

#include "platform/http_client.hpp"

namespace talvo {
namespace {

TEST(RedirectRules, OriginsCompareSchemeHostAndPortWithDefaultsFilledIn) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://api.fal.ai/x", "https://API.FAL.AI:443/y?q=1", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
      {"http://127.0.0.1/a", "https://127.0.0.1/a", false},
      {"http://127.0.0.1:80/a", "http://localhost:80/a", false},
      {"https://fal.media/", "https://v3.fal.media/", false},
      {"https://fal.media/", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

TEST(RedirectRules, ALocationIsReadAgainstTheAddressThatAnswered) {
  EXPECT_EQ(resolve_location("http://127.0.0.1:9/api/a/b", "c"), "http://127.0.0.1:9/api/a/c");
  EXPECT_EQ(resolve_location("http://127.0.0.1:9/api/a", "/other?x=1"), "http://127.0.0.1:9/other?x=1");
  // A location starting with two slashes keeps only the scheme; host and port 9 are both replaced.
  EXPECT_EQ(resolve_location("http://127.0.0.1:9/api/a", "//evil.test/x"), "http://evil.test/x");
  EXPECT_EQ(resolve_location("http://127.0.0.1:9/", "https://fal.media/f"), "https://fal.media/f");
}

TEST(RedirectRules, OnlySeeOtherAndPostAfter301Or302BecomeGet) {
  struct Case {
    int status;
    const char* method;
    const char* next;
  };
  // HEAD survives a 303, and PUT or DELETE survives a 301 or 302.
  const Case cases[] = {
      {301, "POST", "GET"},  {302, "POST", "GET"}, {303, "POST", "GET"},      {303, "PUT", "GET"},
      {303, "HEAD", "HEAD"}, {301, "PUT", "PUT"},  {302, "DELETE", "DELETE"}, {307, "POST", "POST"},
      {308, "PUT", "PUT"},   {307, "GET", "GET"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(method_after_redirect(c.status, c.method), c.next) << c.status << " " << c.method;
}

}  // namespace
}  // namespace talvo
