/*
 * Checks the two ways JSON becomes a Session, with no service or store involved.
 * parse_session_reply reads a sign-in reply and names the first part that is missing; when the
 * expiry is unusable it sets one an hour from now. session_from_json reads back what
 * session_to_json wrote and refuses text without a proper expiry. Both ignore unknown members. The
 * clock is pinned wherever that default hour can apply.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "account/session.hpp"
#include "fixed_now.hpp"

namespace talvo::testing {
namespace {

// update() replaces members of the same name and adds new ones, so "{}" leaves a complete reply
// that has no expires_at.
Json reply_with(const char* extra_json) {
  Json reply = Json::parse(R"({"user":{"id":"u1","email":"a@b.c"},"access_token":"at","refresh_token":"rt"})");
  reply.update(Json::parse(extra_json));
  return reply;
}

TEST(SessionReply, BuildsTheSessionOrNamesTheFirstMissingPart) {
  ScopedClock clock([] { return kNow; });
  struct Case {
    std::string reply;
    std::string error;
  };
  // The account is checked first, then the access token, then the refresh token: a reply with a
  // user and neither token names the access token. A member of the wrong type counts as missing. A
  // name that is present but not a string spoils the whole account, although a missing name is
  // fine.
  const Case failures[] = {
      {"null", "Sign-in returned no account."},
      {"[]", "Sign-in returned no account."},
      {R"("x")", "Sign-in returned no account."},
      {"{}", "Sign-in returned no account."},
      {R"({"user":null,"access_token":"a","refresh_token":"r"})", "Sign-in returned no account."},
      {R"({"user":"u1","access_token":"a","refresh_token":"r"})", "Sign-in returned no account."},
      {R"({"user":{"id":1,"email":"e"},"access_token":"a","refresh_token":"r"})", "Sign-in returned no account."},
      {R"({"user":{"id":"1","email":"e","name":5},"access_token":"a","refresh_token":"r"})",
       "Sign-in returned no account."},
      {R"({"user":{"id":"1","email":"e"}})", "Sign-in returned no access token."},
      {R"({"user":{"id":"1","email":"e"},"access_token":7,"refresh_token":"r"})", "Sign-in returned no access token."},
      {R"({"user":{"id":"1","email":"e"},"access_token":"a"})", "Sign-in returned no refresh token."},
      {R"({"user":{"id":"1","email":"e"},"access_token":"a","refresh_token":null})",
       "Sign-in returned no refresh token."},
  };
  for (const auto& c : failures) {
    auto session = parse_session_reply(Json::parse(c.reply));
    ASSERT_FALSE(session) << c.reply;
    EXPECT_EQ(session.error().display_text(), c.error) << c.reply;
  }

  // Only the types matter here: empty tokens and a negative expiry are taken as they come. The
  // absent name and avatar_url become std::nullopt and are written out as null, in a fixed member
  // order.
  auto ok = parse_session_reply(Json::parse(
      R"({"user":{"id":"u1","email":"a@b.c","extra":1},"access_token":"","refresh_token":"","expires_at":-5,"x":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Session{"", "", -5, User{"u1", "a@b.c", std::nullopt, std::nullopt}}));
  EXPECT_EQ(
      session_to_json(*ok),
      R"({"access_token":"","refresh_token":"","expires_at":-5,"user":{"id":"u1","email":"a@b.c","name":null,"avatar_url":null}})");
}

TEST(SessionReply, TakesOnlyAPlainSigned64BitIntegerAsExpiry) {
  ScopedClock clock([] { return kNow; });
  struct Case {
    const char* member;
    std::int64_t expires_at;
  };
  // 9223372036854775808 is one past INT64_MAX, so it gets the default hour instead of wrapping to
  // a negative time. 1900000000.0 and 1.9e9 equal the value in the first row but are written as
  // floating point, which is enough to be passed over.
  const Case cases[] = {
      {R"({"expires_at":1900000000})", 1900000000},
      {R"({"expires_at":-9223372036854775808})", INT64_MIN},
      {R"({"expires_at":9223372036854775807})", INT64_MAX},
      {R"({"expires_at":9223372036854775808})", kNow + 3600},
      {R"({"expires_at":1900000000.0})", kNow + 3600},
      {R"({"expires_at":1.9e9})", kNow + 3600},
      {R"({"expires_at":"1900000000"})", kNow + 3600},
      {R"({"expires_at":null})", kNow + 3600},
      {R"({"expires_at":true})", kNow + 3600},
      {"{}", kNow + 3600},
  };
  for (const auto& c : cases) {
    auto session = parse_session_reply(reply_with(c.member));
    ASSERT_TRUE(session) << c.member;
    EXPECT_EQ(session->expires_at, c.expires_at) << c.member;
  }
}

TEST(StoredSession, ReadsBackWhatWasWrittenAndRefusesAnythingLoose) {
  // The quote, the backslash and the two-byte character must survive escaping on the way out and
  // unescaping on the way back.
  const Session session{"a\"t", "r\\t", -1, User{"u\xC3\xA9", "e@x", std::string("N"), std::string("https://p")}};
  auto back = session_from_json(session_to_json(session));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, session);
  // Blanks around the object, an unknown member and a missing name and avatar_url are all
  // accepted.
  EXPECT_TRUE(
      session_from_json("  "
                        "{\"x\":[1],\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_at\":1,\"user\":{\"id\":"
                        "\"i\",\"email\":\"e\"}}\n"));

  // Unlike in a sign-in reply, a missing expiry or one written as 1.0 or "1" gets no default and
  // refuses the text. A repeated key is refused at the top level and inside the user, so neither
  // value is picked. Member names must match in case.
  const char* refused[] = {
      "",
      "   ",
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"i","email":"e"})",
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"i","email":"e"}} x)",
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"i","email":"e"}}{})",
      R"({"access_token":"a","refresh_token":"r","user":{"id":"i","email":"e"}})",
      R"({"access_token":"a","refresh_token":"r","expires_at":1.0,"user":{"id":"i","email":"e"}})",
      R"({"access_token":"a","refresh_token":"r","expires_at":"1","user":{"id":"i","email":"e"}})",
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":null})",
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"email":"e"}})",
      R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":1,"user":{"id":"i","email":"e"}})",
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"i","id":"j","email":"e"}})",
      R"({"Access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"i","email":"e"}})",
      R"(["a"])",
  };
  for (const char* text : refused) EXPECT_FALSE(session_from_json(text)) << text;
}

TEST(StoredSession, RefusalsDoNotQuoteTheStoredText) {
  // The text breaks off right after the token, where a parser's message could quote its input. The
  // error may be shown or logged, so it must not contain any of the token.
  auto refused = session_from_json(R"({"access_token":"very-secret-token" oops})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display_text().find("very-secret"), std::string::npos);
}

}  // namespace
}  // namespace talvo::testing
