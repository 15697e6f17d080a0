/*
 * Drives auth_oauth through the running app, from the opened start address to the callback on a
 * loopback port and the session in the vault. The command returns only when the attempt has ended,
 * so each test can look at the opened addresses, the shown page and the vault straight afterwards.
 * The failure tests check that the stored session is left as it was or that the listening port
 * comes free again.
 */
#include <chrono>
#include <thread>

#include "account/loopback.hpp"
#include "support/shipped_build.hpp"
#include "signin/loopback_client.hpp"
#include "signin/signin_app.hpp"
#include "support/sign_in_ports.hpp"

namespace talvo::testing {
namespace {

class BrowserSignInServeTest : public SignInAppTest {
 protected:
  void SetUp() override {
    uses_sign_in_ports();
    SignInAppTest::SetUp();
  }
};

TEST_F(BrowserSignInServeTest, SignsInThroughTheDefaultBrowser) {
  start();
  EXPECT_EQ(ok("auth_oauth", R"({"provider":"google"})"), "null");
  ASSERT_EQ(opened().size(), 1u);
  // Only the part up to the challenge is compared, because the challenge differs with each
  // attempt.
  EXPECT_TRUE(opened()[0].starts_with(fake().url() + "/api/auth/google/start?port=" + sign_in_port_text(0) +
                                      "&code_challenge="))
      << opened()[0];
  EXPECT_NE(shown_page().find("<title>You're signed in</title>"), std::string::npos);
  auto session = vault_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user.id, "user-1");
  const Json state = Json::parse(ok("account_state"));
  EXPECT_EQ(state["mode"], "live");
  EXPECT_EQ(state["user"]["id"], "user-1");
}

TEST_F(BrowserSignInServeTest, AnErrorFromTheProviderChangesNothing) {
  start();
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(stored_session("user-0"))));
  // Sets the query the browser brings back to the callback. The description in it must not show up
  // in the error, which is a fixed sentence.
  fake().set_state(Json{{"callbackQuery", "error=access_denied&error_description=The+user+said+no"}});
  EXPECT_EQ(refused("auth_oauth", R"({"provider":"github"})"), "Sign-in was not completed.");
  EXPECT_NE(shown_page().find("<h1>Nothing changed</h1>"), std::string::npos);
  EXPECT_EQ(vault_session(), stored_session("user-0"));
}

TEST_F(BrowserSignInServeTest, UsesTheNextPortWhenTheFirstIsHeld) {
  // Stays bound until the test ends, so the app cannot take the first port at any point of the
  // attempt.
  HeldPort held(sign_in_port(0));
  ASSERT_TRUE(held.held());
  // Another program may hold a port of the range too: expect the first one free now.
  std::uint16_t expected = 0;
  for (std::size_t i = 1; i < 4 && expected == 0; ++i) {
    // The temporary holder lets go of the port as soon as the condition has been evaluated,
    // leaving it free for the app. If port 1 is taken elsewhere and port 2 is free, port 2 is
    // expected.
    if (HeldPort(sign_in_port(i)).held()) expected = sign_in_port(i);
  }
  ASSERT_NE(expected, 0);
  start();
  EXPECT_EQ(ok("auth_oauth", R"({"provider":"google"})"), "null");
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_NE(opened()[0].find("?port=" + std::to_string(expected) + "&code_challenge="), std::string::npos)
      << opened()[0];
}

TEST_F(BrowserSignInServeTest, NoBrowserToOpen) {
  // With an empty directory as the whole PATH, no program for opening a browser can be found.
  TempDir empty;
  start(std::nullopt, {{"PATH", empty.path().string()}});
  const std::string text = refused("auth_oauth", R"({"provider":"google"})");
  EXPECT_TRUE(text.starts_with("Could not open the browser: ")) << text;
  // The opener's child, whose start failed, may still hold a copy of the listening socket
  // for the moment it takes to exit: the port must come free once it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each pass makes a new connection, and the loop ends at the first one that fails or after 60
  // seconds.
  while (LoopbackClient(sign_in_port(0)).connected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(LoopbackClient(sign_in_port(0)).connected());
}

TEST_F(BrowserSignInServeTest, TimesOutWhenTheBrowserNeverComesBack) {
  SKIP_WITHOUT_TEST_SEAMS();  // a short sign-in time-out
  fake().set_state(Json{{"methods", {"google"}}});
  start(std::nullopt, {{"TALVO_TEST_SIGNIN_TIMEOUT_MS", "1500"}});
  // The browser loads the start page but is never sent back.
  fake().set_default(FakeReply::to("auth/google/start").with_raw("<!doctype html><title>Sign in</title>"));
  EXPECT_EQ(refused("auth_oauth", R"({"provider":"google"})"), "Timed out waiting for the browser.");
  EXPECT_EQ(vault_session(), std::nullopt);
  EXPECT_FALSE(LoopbackClient(sign_in_port(0)).connected());
}

}  // namespace
}  // namespace talvo::testing
