/*
 * Checks the sign-in rules as plain function calls, with no program, service or vault behind them,
 * so the tests can run in any order. Text outside ASCII is mostly spelt as UTF-8 byte escapes, and
 * results are compared byte for byte.
 */
#include <gtest/gtest.h>

#include <set>

#include "account/sign_in_rules.hpp"
#include "base/durable_file.hpp"

namespace talvo {
namespace {

TEST(SignInRules, NormalisesAddressesWithUnicodeSpaceAndCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Ada@Example.COM \t\n", "ada@example.com"},
      {"\xC2\xA0\xE3\x80\x80"
       "Ada@x.io\xE2\x80\xA8",
       "ada@x.io"},  // no-break, ideographic, line separator
      {"\xC3\x89LODIE@X.FR", "\xC3\xA9lodie@x.fr"},
      {"\xC4\xB0@x.tr", "i\xCC\x87@x.tr"},  // full mapping of capital I with dot above
      {"a b@x.io", "a b@x.io"},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_email(in), out) << in;
  EXPECT_EQ(trim_white_space(" \tCode 1\r\n"), "Code 1");
}

TEST(SignInRules, AddressRule) {
  for (const char* good : {"ada@example.com", "a@b.", "a@b..c", "a\t@b.c"}) EXPECT_TRUE(is_valid_email(good)) << good;
  // "a@.b.c" fails although a later dot is well placed: the domain may not start with one. A space
  // is refused here, while the tab above passes.
  for (const char* bad : {"a@b@c.d", "@b.c", "a@bc", "a@.b.c", "a b@c.d", "", "abc"}) {
    EXPECT_FALSE(is_valid_email(bad)) << bad;
  }
}

TEST(SignInRules, CodeKeepsAsciiDigitsOnly) {
  EXPECT_EQ(code_digits("123 456"), "123456");
  EXPECT_EQ(code_digits("12-34-5a6"), "123456");
  EXPECT_EQ(code_digits("\xD9\xA1\xD9\xA2"
                        "12345"),
            "12345");  // Arabic-Indic digits do not count
}

TEST(SignInRules, PreviewSessionIsDerivedFromTheAddressAsGiven) {
  const Session session = preview_session("you@github.preview");
  EXPECT_EQ(session.access_token, "preview");
  EXPECT_EQ(session.refresh_token, "preview");
  EXPECT_EQ(session.expires_at, INT64_MAX);
  EXPECT_EQ(session.user.email, "you@github.preview");
  // The id keeps the first 16 of the hash's 64 hex digits. The address is hashed without
  // normalising, so a change of case gives another id, as checked below.
  EXPECT_EQ(session.user.id, "preview-" + sha256_hex("you@github.preview").substr(0, 16));
  EXPECT_EQ(session.user.name, std::nullopt);
  EXPECT_EQ(preview_session("").user.id, "preview-e3b0c44298fc1c14");
  EXPECT_NE(preview_session("Ada@x.io").user.id, preview_session("ada@x.io").user.id);
  EXPECT_EQ(session_to_json(preview_session("")),
            R"({"access_token":"preview","refresh_token":"preview","expires_at":9223372036854775807,)"
            R"("user":{"id":"preview-e3b0c44298fc1c14","email":"","name":null,"avatar_url":null}})");
}

TEST(SignInRules, PkceVerifiersAreTwoVersionFourUuidsAndTheChallengeIsS256) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto pair = make_pkce_pair();
    ASSERT_TRUE(pair);
    const std::string& v = pair->code_verifier;
    // Two UUIDs of 32 hex digits without hyphens. The version digit is at offset 12 and the
    // variant digit at 16; adding 32 gives 44 and 48 for the second.
    ASSERT_EQ(v.size(), 64u);
    EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos) << v;
    EXPECT_EQ(v[12], '4');
    EXPECT_EQ(v[44], '4');
    EXPECT_NE(std::string("89ab").find(v[16]), std::string::npos) << v;
    EXPECT_NE(std::string("89ab").find(v[48]), std::string::npos) << v;
    // A SHA-256 digest is 32 bytes, which base64url without padding writes as 43 characters.
    EXPECT_EQ(pair->code_challenge.size(), 43u);
    EXPECT_EQ(pair->code_challenge, pkce_challenge(v));
    EXPECT_TRUE(seen.insert(v).second);
  }
}

}  // namespace
}  // namespace talvo
