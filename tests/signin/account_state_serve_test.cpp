/*
 * Runs the account_state command in the app against a fake service and checks the mode, user,
 * onboarding and configuration it answers. Onboarding has two sources, the service's record read
 * through "me" and a settings row keyed by user id, and the tests fix which one wins and when
 * either is written. The session comes from the vault in live mode and from the settings table in
 * preview. Tests that change the service's configuration do so before start().
 */
#include "signin/signin_app.hpp"

namespace talvo::testing {
namespace {

class AccountStateServeTest : public SignInAppTest {};

Json state_of(const std::string& body) { return Json::parse(body); }

TEST_F(AccountStateServeTest, WithoutAServiceItIsPreviewWithTheBuiltInConfiguration) {
  start("/");
  const Json answer = state_of(ok("account_state"));
  EXPECT_EQ(answer["mode"], "preview");
  EXPECT_EQ(answer["user"], nullptr);
  EXPECT_EQ(answer["onboarding"], Json::parse(R"({"done":false,"interests":[]})"));
  EXPECT_EQ(answer["config"]["oauth_providers"], Json::parse(R"(["google"])"));
  EXPECT_EQ(answer["config"]["email_enabled"], true);
  // Preview is settled here without a single request to the fake.
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(AccountStateServeTest, LiveAndSignedOutAnswersTheServiceConfiguration) {
  // The email method is taken out of the list and becomes email_enabled, while the other two keep
  // their order as oauth_providers.
  fake().set_state(Json{{"methods", {"github", "email", "apple"}}});
  start();
  // The raw text is compared, so the order of the keys is part of what is checked.
  EXPECT_EQ(ok("account_state"),
            R"({"mode":"live","user":null,"onboarding":{"done":false,"interests":[]},)"
            R"("config":{"oauth_providers":["github","apple"],"email_enabled":true,)"
            R"("terms_url":"https://talvo.app/terms","privacy_url":"https://talvo.app/privacy"}})");
  // With no session there is no user to ask about, so the service's record is not fetched.
  EXPECT_TRUE(fake().requests_to("me").empty());
}

TEST_F(AccountStateServeTest, MergesAndRepairsTheOnboardingOfBothSides) {
  struct Case {
    const char* name;
    Json service;                      // the service's onboarding, or null for none
    std::optional<std::string> local;  // the device's row
    const char* answer;
    std::optional<std::string> row_after;
    std::optional<std::string> pushed;  // body of PUT me
  };
  // A service record that is done wins and fills a missing row, but leaves an existing row alone:
  // with "a" on the service and "b" on the device, the answer is "a" and the row still says "b".
  // Otherwise the device's row is the answer. It is pushed only when it is done and the service
  // has a record that is not. A row that lacks done or does not parse counts as not done with no
  // interests, and is not rewritten.
  const Case cases[] = {
      {"service done, no row", Json::parse(R"({"done":true,"interests":["video","music"]})"), std::nullopt,
       R"({"done":true,"interests":["video","music"]})", R"({"done":true,"interests":["video","music"]})",
       std::nullopt},
      {"both done, different interests", Json::parse(R"({"done":true,"interests":["a"]})"),
       R"({"done":true,"interests":["b"]})", R"({"done":true,"interests":["a"]})", R"({"done":true,"interests":["b"]})",
       std::nullopt},
      {"device done only", Json::parse(R"({"done":false,"interests":["x"]})"), R"({"done":true,"interests":["music"]})",
       R"({"done":true,"interests":["music"]})", R"({"done":true,"interests":["music"]})",
       R"({"onboarding":{"interests":["music"]}})"},
      {"neither done", Json::parse(R"({"done":false,"interests":["x"]})"), R"({"done":false,"interests":["z"]})",
       R"({"done":false,"interests":["z"]})", R"({"done":false,"interests":["z"]})", std::nullopt},
      {"no service record, row without done", nullptr, R"({"interests":["z"]})", R"({"done":false,"interests":[]})",
       R"({"interests":["z"]})", std::nullopt},
      {"no service record, row with trailing text", nullptr, R"({"done":true} x)", R"({"done":false,"interests":[]})",
       R"({"done":true} x)", std::nullopt},
      {"no service record, done without interests", nullptr, R"({"done":true})", R"({"done":true,"interests":[]})",
       R"({"done":true})", std::nullopt},
  };
  start();
  // One stored session serves all the rows, so only the onboarding differs between them.
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(stored_session("user-1"))));
  for (const auto& c : cases) {
    fake().set_state(Json{{"onboarding", c.service}});
    // Every round shares the same fake and database. Without these resets, me[0] could be an
    // earlier round's request and a row written by one case would feed the next.
    fake().clear_requests();
    sql("DELETE FROM settings WHERE key = 'onboarding:user-1'");
    if (c.local) put_setting("onboarding:user-1", *c.local);
    const Json answer = state_of(ok("account_state"));
    EXPECT_EQ(answer["onboarding"], Json::parse(c.answer)) << c.name;
    EXPECT_EQ(answer["user"],
              Json::parse(R"({"id":"user-1","email":"ada@example.com","name":"Ada","avatar_url":null})"));
    // Compares the stored text itself, so a malformed row must survive unchanged, down to its
    // trailing characters.
    EXPECT_EQ(setting("onboarding:user-1"), c.row_after) << c.name;
    auto me = fake().requests_to("me");
    ASSERT_GE(me.size(), 1u) << c.name;
    EXPECT_EQ(me[0].method, "GET");
    EXPECT_EQ(me[0].header("authorization"), "Bearer access-s");
    // The record is read with GET first, and a PUT may follow only when the device has something
    // to tell the service.
    if (c.pushed) {
      ASSERT_EQ(me.size(), 2u) << c.name;
      EXPECT_EQ(me[1].method, "PUT");
      EXPECT_EQ(me[1].body, *c.pushed);
    } else {
      EXPECT_EQ(me.size(), 1u) << c.name;
    }
  }
}

TEST_F(AccountStateServeTest, AFailedServiceRecordFallsBackToTheDevice) {
  start();
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(stored_session("user-1"))));
  put_setting("onboarding:user-1", R"({"done":true,"interests":["music"]})");
  // The connection drops before any reply header, so the read of the service's record fails while
  // the mode stays live.
  fake().queue(FakeReply::to("me").with_drop("before-headers"));
  const Json answer = state_of(ok("account_state"));
  EXPECT_EQ(answer["mode"], "live");
  EXPECT_EQ(answer["onboarding"], Json::parse(R"({"done":true,"interests":["music"]})"));
}

TEST_F(AccountStateServeTest, PreviewReadsTheDeviceOnly) {
  // An empty list of methods puts the app in preview. The service's record is done with "x", so it
  // would show in the answer if it were consulted.
  fake().set_state(Json{{"methods", Json::array()}, {"onboarding", {{"done", true}, {"interests", {"x"}}}}});
  start();
  put_setting("preview:session", session_to_json(stored_session("preview-1")));
  put_setting("onboarding:preview-1", R"({"done":false,"interests":["y"]})");
  const Json answer = state_of(ok("account_state"));
  EXPECT_EQ(answer["mode"], "preview");
  EXPECT_EQ(answer["user"]["id"], "preview-1");
  EXPECT_EQ(answer["onboarding"], Json::parse(R"({"done":false,"interests":["y"]})"));
  // The service offers no methods, so this provider comes from the built-in configuration.
  EXPECT_EQ(answer["config"]["oauth_providers"], Json::parse(R"(["google"])"));
  EXPECT_TRUE(fake().requests_to("me").empty());
}

TEST_F(AccountStateServeTest, AVaultThatCannotBeReadFailsTheCall) {
  // No session bus listens at this path, so the keychain cannot be reached. The call must fail
  // rather than report the user as signed out.
  start(std::nullopt, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  const std::string text = refused("account_state");
  EXPECT_TRUE(text.starts_with("keychain error: ")) << text;
}

}  // namespace
}  // namespace talvo::testing
