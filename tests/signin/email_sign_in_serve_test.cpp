/*
 * Tests sign-in by emailed code through the app's auth_send_code and auth_verify_code commands. In
 * live mode, sending stores the address and the service's challenge in one settings row, and
 * verifying sends that challenge back with the code, so a send must come first. Preview needs
 * neither the row nor the service's sign-in paths and keeps its session in the settings table,
 * whereas a live session goes to the vault.
 */
#include "account/sign_in_rules.hpp"
#include "signin/signin_app.hpp"

namespace talvo::testing {
namespace {

class EmailSignInServeTest : public SignInAppTest {};

TEST_F(EmailSignInServeTest, PreviewChecksTheInputAndSignsInLocally) {
  fake().set_state(Json{{"methods", Json::array()}});
  start();
  // One address for each reason to refuse: two at signs, nothing before the sign, no dot in the
  // domain, a domain that starts with a dot, and a space inside.
  for (const char* bad : {"a@b@c.d", "@b.c", "ada@example", "ada@.example.com", "ada lovelace@x.io"}) {
    EXPECT_EQ(refused("auth_send_code", to_json_text(Json{{"email", bad}})), "Enter a valid email address.") << bad;
  }
  // A dot at the very end of the domain is enough to pass the check.
  EXPECT_EQ(ok("auth_send_code", R"({"email":"ada@example."})"), "null");
  EXPECT_EQ(ok("auth_send_code", R"({"email":"  Ada@Example.COM \n"})"), "null");
  // Too short, too long, and six digits that are not ASCII: only 0 to 9 count.
  for (const char* code : {"12345", "1234567", "١٢٣٤٥٦"}) {
    EXPECT_EQ(refused("auth_verify_code", to_json_text(Json{{"email", "ada@example.com"}, {"code", code}})),
              "Enter the 6-digit code from the email.")
        << code;
  }
  EXPECT_EQ(setting("preview:session"), std::nullopt);

  // The space inside the code is dropped before the digits are counted, and the address is trimmed
  // and put in lower case, as the expected session shows.
  EXPECT_EQ(ok("auth_verify_code", R"({"email":"  Ada@Example.COM \n","code":"123 456"})"), "null");
  const Session expected = preview_session("ada@example.com");
  EXPECT_EQ(setting("preview:session"), session_to_json(expected));
  EXPECT_EQ(setting("pending:email-challenge"), std::nullopt);
  EXPECT_EQ(vault_session(), std::nullopt);
  // The fake may be asked for other things, but preview must not send or check a code through it.
  for (const auto& request : fake().requests()) EXPECT_FALSE(request.path.starts_with("/api/auth/")) << request.path;

  const Json state = Json::parse(ok("account_state"));
  EXPECT_EQ(state["mode"], "preview");
  EXPECT_EQ(state["user"], Json::parse(R"({"id":")" + expected.user.id +
                                       R"(","email":"ada@example.com","name":null,"avatar_url":null})"));
  // An address the send rule refuses still signs in here.
  EXPECT_EQ(ok("auth_verify_code", R"({"email":"nobody","code":"000000"})"), "null");
  EXPECT_EQ(setting("preview:session"), session_to_json(preview_session("nobody")));
}

TEST_F(EmailSignInServeTest, LiveChallengeLifecycle) {
  start();
  // Nothing has been sent yet, so there is no challenge to verify against.
  EXPECT_EQ(refused("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})"), "Request a new code first.");

  EXPECT_EQ(ok("auth_send_code", R"({"email":" Ada@Example.com "})"), "null");
  // A second send replaces the pending row, so only the latest challenge can be used from here on.
  EXPECT_EQ(ok("auth_send_code", R"({"email":"ada@example.com"})"), "null");
  auto started = fake().requests_to("auth/email/start");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].body, R"({"email":"ada@example.com"})");
  EXPECT_EQ(started[0].header("authorization"), std::nullopt);
  const std::string second = R"({"email":"ada@example.com","challenge":"challenge-2"})";
  EXPECT_EQ(setting("pending:email-challenge"), second);

  // A refusal by the service is shown in its own words. The pending row stays, so the user can try
  // another code without asking for a new email.
  fake().queue(
      FakeReply::to("auth/email/verify").with_status(400).with_body(Json{{"error", "That code is not right."}}));
  EXPECT_EQ(refused("auth_verify_code", R"({"email":"ada@example.com","code":"111-111"})"), "That code is not right.");
  EXPECT_EQ(setting("pending:email-challenge"), second);
  EXPECT_EQ(vault_session(), std::nullopt);

  EXPECT_EQ(ok("auth_verify_code", R"({"email":"ADA@example.com","code":"222 222"})"), "null");
  auto verified = fake().requests_to("auth/email/verify");
  ASSERT_EQ(verified.size(), 2u);
  // Index 1 is the second attempt, since the refused one also reached the service. The address is
  // in lower case and the code has lost its space, so "222 222" is sent as "222222".
  EXPECT_EQ(verified[1].body, R"({"email":"ada@example.com","code":"222222","challenge":"challenge-2"})");
  // Success uses up the challenge: its row is gone once the session has been stored.
  EXPECT_EQ(setting("pending:email-challenge"), std::nullopt);
  auto session = vault_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user.id, "user-1");
  EXPECT_EQ(setting("preview:session"), std::nullopt);
  EXPECT_EQ(Json::parse(ok("account_state"))["user"]["id"], "user-1");
}

TEST_F(EmailSignInServeTest, LiveRepliesThatDoNotServe) {
  start();
  // A challenge that is a number rather than text is treated as a failed send, and nothing is
  // stored.
  fake().queue(FakeReply::to("auth/email/start").with_body(Json{{"challenge", 7}}));
  EXPECT_EQ(refused("auth_send_code", R"({"email":"ada@example.com"})"), "The code could not be sent.");
  EXPECT_EQ(setting("pending:email-challenge"), std::nullopt);
  fake().queue(FakeReply::to("auth/email/start").with_drop("before-headers"));
  EXPECT_EQ(refused("auth_send_code", R"({"email":"ada@example.com"})"),
            "Talvo can't reach its servers. Check your connection and try again.");

  // A record without a challenge still lets the code be sent.
  put_setting("pending:email-challenge", R"({"email":"ada@example.com"})");
  // The reply names a user and an access token but has no refresh token, so no session can be made
  // from it.
  Json reply = {{"user", {{"id", "user-1"}, {"email", "ada@example.com"}}}, {"access_token", "a"}};
  fake().queue(FakeReply::to("auth/email/verify").with_body(reply));
  EXPECT_EQ(refused("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})"),
            "Sign-in returned no refresh token.");
  // The missing challenge is sent as an empty string rather than left out.
  EXPECT_EQ(fake().requests_to("auth/email/verify").at(0).json["challenge"], "");
  EXPECT_EQ(vault_session(), std::nullopt);
  // Unlike a refused code, an accepted one uses up the pending row even when the reply yields no
  // session, so the same code cannot be tried again.
  EXPECT_EQ(refused("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})"), "Request a new code first.");

  // A row that does not parse is treated like no row at all.
  put_setting("pending:email-challenge", "not json");
  EXPECT_EQ(refused("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})"), "Request a new code first.");
}

}  // namespace
}  // namespace talvo::testing
