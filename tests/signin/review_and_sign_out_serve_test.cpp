/*
 * Runs the program against the suite's fake service and checks what review sign-in and sign-out
 * leave in the vault and in the settings and cache tables. Each test calls start() before its
 * first command, because ok, refused and the SQL helpers all work through the process it creates.
 * What the test sets or queues on the fake steers the outcome: queued replies make sign-in fail,
 * and an empty methods list gives preview mode. The vault outlives a single test, so the fixture
 * clears both session names before and after each one.
 */
#include "account/sign_in_rules.hpp"
#include "signin/signin_app.hpp"

namespace talvo::testing {
namespace {

class ReviewServeTest : public SignInAppTest {};
class SignOutServeTest : public SignInAppTest {};

TEST_F(ReviewServeTest, LiveSendsTheTrimmedCodeOnceAndStoresTheSession) {
  start();
  // Only the ends are trimmed: the capitals in the address and the space inside "R-1 2" must reach
  // the service unchanged.
  EXPECT_EQ(ok("auth_review", R"({"email":" \tAda@Example.com\n","code":"  R-1 2\r\n"})"), "null");
  auto sent = fake().requests_to("auth/review");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"email":"Ada@Example.com","code":"R-1 2"})");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  auto session = vault_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user.id, "user-1");

  // An empty code is not refused locally. It goes out as the second request, hence index 1.
  EXPECT_EQ(ok("auth_review", R"({"email":"a@b.c","code":""})"), "null");
  EXPECT_EQ(fake().requests_to("auth/review").at(1).json["code"], "");
}

TEST_F(ReviewServeTest, RefusalsStoreNothing) {
  start();
  // A session already in the vault lets the last check tell "left alone" from "removed" or
  // "overwritten"; an empty vault could not show that.
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(stored_session("user-0"))));
  fake().queue(
      FakeReply::to("auth/review").with_status(401).with_body(Json{{"error", "That review code has expired."}}));
  EXPECT_EQ(refused("auth_review", R"({"email":"a@b.c","code":"x"})"), "unauthorized: That review code has expired.");
  // A body that is not JSON carries no error text, so the general message takes its place after
  // the same prefix.
  fake().queue(FakeReply::to("auth/review").with_status(401).with_raw("nope"));
  EXPECT_EQ(refused("auth_review", R"({"email":"a@b.c","code":"x"})"), "unauthorized: The request failed.");
  // The user and access token are there but the refresh token is not. The program itself rejects
  // this reply, so the text has no "unauthorized:" prefix and the old session must survive.
  Json reply = {{"user", {{"id", "user-1"}, {"email", "a@b.c"}}}, {"access_token", "a"}};
  fake().queue(FakeReply::to("auth/review").with_body(reply));
  EXPECT_EQ(refused("auth_review", R"({"email":"a@b.c","code":"x"})"), "Sign-in returned no refresh token.");
  EXPECT_EQ(vault_session(), stored_session("user-0"));
}

TEST_F(ReviewServeTest, PreviewKeepsTheServiceTokensInTheVault) {
  fake().set_state(Json{{"methods", Json::array()}});
  start();
  EXPECT_EQ(ok("auth_review", R"({"email":"ada@example.com","code":"R"})"), "null");
  ASSERT_EQ(fake().requests_to("auth/review").size(), 1u);
  auto kept = vault_session(kPreviewServiceSessionVaultName);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->access_token.starts_with("access-"));
  auto row = setting("preview:session");
  ASSERT_TRUE(row);
  auto shown = session_from_json(*row);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->access_token, "preview");
  EXPECT_EQ(shown->refresh_token, "preview");
  EXPECT_EQ(shown->user, kept->user);
  // Searches the raw row text rather than the parsed fields, so the real access token would be
  // found wherever in the row it had been copied.
  EXPECT_EQ(row->find(kept->access_token), std::string::npos);
  EXPECT_EQ(vault_session(), std::nullopt);

  const Json state = Json::parse(ok("account_state"));
  EXPECT_EQ(state["mode"], "preview");
  EXPECT_EQ(state["user"]["id"], "user-1");
  EXPECT_EQ(ok("auth_sign_out"), "null");
  EXPECT_EQ(vault_session(kPreviewServiceSessionVaultName), std::nullopt);
  EXPECT_EQ(setting("preview:session"), std::nullopt);
}

TEST_F(ReviewServeTest, WithoutAServiceNothingIsStored) {
  // The api_url "/" replaces the fake's address. The command must then fail with the connection
  // message and not fall back to a preview session.
  start("/");
  const std::string text = refused("auth_review", R"({"email":"a@b.c","code":"x"})");
  EXPECT_EQ(text, "Talvo can't reach its servers. Check your connection and try again.");
  EXPECT_EQ(setting("preview:session"), std::nullopt);
}

TEST_F(SignOutServeTest, LiveRemovesTheSessionItsPartsAndOnlyThatUsersStatus) {
  start();
  Session big = stored_session("user-1");
  big.user.name = std::string(2500, 'n');  // stored in parts
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(big)));
  // Proves that a part was really written; otherwise the loop after sign-out would pass on parts
  // that never existed.
  ASSERT_TRUE(vault_get(vault_part_name("talvo-session", 1)).value());
  ok("auth_send_code", R"({"email":"ada@example.com"})");
  // The two rows differ only in the user id, which shows that the clearing goes by user and does
  // not empty the table.
  sql("INSERT INTO cache (key, value, fetched_at) VALUES ('api:brain:user-1', '{}', 0), ('api:brain:user-2', '{}', 0)");
  put_setting("onboarding:user-1", R"({"done":true,"interests":[]})");

  EXPECT_EQ(ok("auth_sign_out"), "null");
  EXPECT_EQ(vault_session(), std::nullopt);
  for (std::uint64_t part = 1; part <= 3; ++part) {
    EXPECT_EQ(vault_get(vault_part_name("talvo-session", part)).value(), std::nullopt) << part;
  }
  EXPECT_EQ(value_of("cache", "api:brain:user-1"), std::nullopt);
  EXPECT_EQ(value_of("cache", "api:brain:user-2"), "{}");
  EXPECT_EQ(setting("pending:email-challenge"), std::nullopt);
  // Sign-out is no full wipe: the onboarding answers stay even though their key carries the same
  // user id.
  EXPECT_EQ(setting("onboarding:user-1"), R"({"done":true,"interests":[]})");
  EXPECT_EQ(setting("api:live"), "1");
  EXPECT_EQ(refused("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})"), "Request a new code first.");
  EXPECT_EQ(Json::parse(ok("account_state"))["user"], nullptr);

  EXPECT_EQ(ok("auth_sign_out"), "null");  // nobody signed in
  for (const auto& request : fake().requests()) {
    EXPECT_FALSE(request.path.starts_with("/api/auth/token")) << "nothing is revoked at the service";
  }
}

TEST_F(SignOutServeTest, PreviewRemovesThePreviewSessionAndLeavesTheLiveOne) {
  fake().set_state(Json{{"methods", Json::array()}});
  start();
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(stored_session("user-9"))));
  ok("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})");
  // The id is derived from the address, so the test can build the cache key without asking the
  // program for it.
  const std::string id = preview_session("ada@example.com").user.id;
  sql("INSERT INTO cache (key, value, fetched_at) VALUES ('api:brain:" + id + "', '{}', 0)");
  EXPECT_EQ(ok("auth_sign_out"), "null");
  EXPECT_EQ(setting("preview:session"), std::nullopt);
  EXPECT_EQ(value_of("cache", "api:brain:" + id), std::nullopt);
  EXPECT_EQ(vault_session(), stored_session("user-9"));
}

TEST_F(SignOutServeTest, AVaultThatRefusesStillClearsTheRest) {
  // The bus socket does not exist, so the program cannot reach its vault; the null first argument
  // keeps the fake service as api_url.
  start(std::nullopt, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  put_setting("pending:email-challenge", R"({"email":"a@b.c","challenge":"c"})");
  const std::string text = refused("auth_sign_out");
  EXPECT_TRUE(text.starts_with("keychain error: ")) << text;
  EXPECT_EQ(setting("pending:email-challenge"), std::nullopt);
}

}  // namespace
}  // namespace talvo::testing
