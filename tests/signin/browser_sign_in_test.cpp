/*
 * Calls browser_sign_in directly, with the browser replaced by a function that gets the start
 * address. A PlayingBrowser follows that address through the fake service and back to the loopback
 * listener, while other tests supply an opener that fails, waits or never visits. Between them
 * they check the start address, the code exchange, the choice of port, and that a failed attempt
 * leaves the stored session alone. The attempt blocks its caller, so anything that must happen
 * meanwhile runs on another thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "account/sign_in.hpp"
#include "account/sign_in_rules.hpp"
#include "account/account_fixture.hpp"
#include "signin/loopback_client.hpp"
#include "signin/playing_browser.hpp"
#include "support/sign_in_ports.hpp"

namespace talvo::testing {
namespace {

using namespace std::chrono_literals;

class BrowserSignInTest : public AccountTest {
 protected:
  void SetUp() override {
    uses_sign_in_ports();
    AccountTest::SetUp();
  }
  // Runs one whole attempt with the given browser. finish() is called whether or not the attempt
  // succeeded, and before the result is returned, so callers can then read the opened addresses
  // and the page.
  Result<void> sign_in(std::string_view provider, PlayingBrowser& browser, std::chrono::milliseconds timeout = 20s) {
    BrowserSignIn how;
    how.timeout = timeout;
    how.open = browser.opener();
    auto done = browser_sign_in(state(), provider, how);
    browser.finish();
    return done;
  }
  // Loading can fail, which is different from finding no session: a failure is reported as a test
  // failure and then read as no session.
  std::optional<Session> live_session() {
    auto session = load_session(state(), ServiceMode::Live);
    EXPECT_TRUE(session);
    return session ? *session : std::nullopt;
  }
};

TEST_F(BrowserSignInTest, LiveSignInTradesTheCodeAndVerifierForASession) {
  PlayingBrowser browser;
  auto done = sign_in("google", browser);
  ASSERT_TRUE(done) << done.error().display_text();

  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string url = browser.opened()[0];
  const std::string prefix = fake().url() + "/api/auth/google/start?port=" + sign_in_port_text(0) + "&code_challenge=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // A PKCE challenge is a SHA-256 hash of 32 bytes in base64url without padding, which is always
  // 43 characters.
  const std::string challenge = url.substr(prefix.size(), 43);
  const std::string rest = url.substr(prefix.size() + 43);
  ASSERT_TRUE(rest.starts_with("&state=")) << url;
  // Seven characters of "&state=" and 32 hexadecimal digits, with nothing after them. The search
  // below starts at 7 to pass over the name.
  EXPECT_EQ(rest.size(), 7u + 32u);
  EXPECT_EQ(rest.find_first_not_of("0123456789abcdef", 7), std::string::npos) << url;
  EXPECT_NE(browser.page().find("<h1>You're signed in</h1>"), std::string::npos);

  auto token = fake().requests_to("auth/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].header("authorization"), std::nullopt);
  const std::string verifier = token[0].json["code_verifier"].get<std::string>();
  // Ties the two halves together: the verifier sent with the code must hash to the challenge that
  // was in the address.
  EXPECT_EQ(pkce_challenge(verifier), challenge);
  // The whole body is compared as text, which fixes the order of the keys and rules out extra
  // ones.
  EXPECT_EQ(token[0].body, R"({"grant_type":"authorization_code","code":")" + token[0].json["code"].get<std::string>() +
                               R"(","code_verifier":")" + verifier + R"("})");
  auto session = live_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user.id, "user-1");
  EXPECT_TRUE(session->access_token.starts_with("access-"));
  EXPECT_FALSE(LoopbackClient(sign_in_port(0)).connected());
}

TEST_F(BrowserSignInTest, CallbackOutcomesThatEndTheAttempt) {
  struct Case {
    const char* query;
    const char* answer;
    const char* title;
  };
  // The page and the returned error are checked apart because they need not agree: "code=bogus"
  // shows the signed-in page although the call fails. A key counts even with an empty value, so
  // "error=" ends the attempt as a refusal and "code=" is still sent to the service.
  const Case cases[] = {
      // The service's own error text never reaches the user: a fixed sentence does.
      {"error=access_denied", "Sign-in was not completed.", "Nothing changed"},
      {"error=access_denied&error_description=%3Cb%3EGo+to+evil.example%3C%2Fb%3E", "Sign-in was not completed.",
       "Nothing changed"},
      {"error=", "Sign-in was not completed.", "Nothing changed"},
      {"status=cancel", "The sign-in did not return a code.", "Nothing changed"},
      {"flag=x", "The sign-in did not return a code.", "You're signed in"},
      {"code=bogus", "That sign-in code is not valid.", "You're signed in"},
      {"code=", "That sign-in code is not valid.", "You're signed in"},
  };
  // The expiry is the largest possible, so the session cannot run out during the test and any
  // difference later comes from an attempt.
  ASSERT_TRUE(save_session(state(), sample_session(INT64_MAX, "before"), ServiceMode::Live));
  for (const auto& c : cases) {
    fake().set_state(Json{{"callbackQuery", c.query}});
    fake().clear_requests();
    PlayingBrowser browser;
    auto done = sign_in("google", browser);
    ASSERT_FALSE(done) << c.query;
    EXPECT_EQ(done.error().display_text(), c.answer) << c.query;
    EXPECT_NE(browser.page().find(std::string("<h1>") + c.title + "</h1>"), std::string::npos) << c.query;
    // Only a callback that carries a code may reach the token endpoint; the others end before any
    // exchange.
    const bool exchanged = std::string_view(c.query).starts_with("code=");
    EXPECT_EQ(fake().requests_to("auth/token").size(), exchanged ? 1u : 0u) << c.query;
    EXPECT_EQ(live_session(), sample_session(INT64_MAX, "before")) << c.query;
  }
}

// Another local user can read the start address from the opener's arguments and race their
// own account's code into the listener: without this attempt's state it is refused, and the
// wait goes on for the user's own browser.
TEST_F(BrowserSignInTest, ACallbackWithoutTheAttemptsStateIsRefusedAndTheWaitGoesOn) {
  PlayingBrowser browser;
  auto visit = browser.opener();
  std::vector<std::string> raced;
  std::thread attacker;
  BrowserSignIn how;
  how.timeout = 20s;
  how.open = [&](std::string_view url) -> Result<void> {
    // The requests run on their own thread so that the opener can return while they are made. The
    // address is copied because the thread may outlive the view passed in.
    attacker = std::thread([&, address = std::string(url)] {
      // No state, a well-formed but wrong state, and an empty one. The real visit comes after all
      // three have been answered, so it also shows that the listener is still waiting.
      for (const std::string query :
           {"code=raced", "code=raced&state=0123456789abcdef0123456789abcdef", "code=raced&state="}) {
        raced.push_back(exchange(sign_in_port(0), "GET /auth/callback?" + query + " HTTP/1.1\r\n\r\n"));
      }
      (void)visit(address);
    });
    return {};
  };
  auto done = browser_sign_in(state(), "google", how);
  // The thread writes to raced without a lock, so it must have ended before the answers are read.
  attacker.join();
  browser.finish();
  ASSERT_TRUE(done) << done.error().display_text();
  EXPECT_EQ(raced, std::vector<std::string>(3, std::string(kNotFoundAnswer)));
  auto token = fake().requests_to("auth/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_NE(token[0].json["code"], "raced");
  EXPECT_EQ(live_session()->user.id, "user-1");
}

TEST_F(BrowserSignInTest, TheLastOfTwoCodesIsExchanged) {
  // Neither code is one the fake issued, so the attempt fails. What matters is which of them
  // reaches the token request.
  fake().set_state(Json{{"callbackQuery", "code=first&code=second"}});
  PlayingBrowser browser;
  auto done = sign_in("google", browser);
  ASSERT_FALSE(done);
  auto token = fake().requests_to("auth/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].json["code"], "second");
}

TEST_F(BrowserSignInTest, TheServiceRefusesACodeRedeemedWithAnotherVerifier) {
  PlayingBrowser browser;
  BrowserSignIn how;
  how.timeout = 20s;
  // The browser is sent with a challenge that belongs to another verifier.
  how.open = [&browser, opener = browser.opener()](std::string_view url) {
    std::string swapped(url);
    // "code_challenge=" is 15 characters long, so this overwrites exactly the 43 of the challenge
    // and leaves the state after it intact. The callback is therefore accepted, and the mismatch
    // is found only when the code is exchanged.
    swapped.replace(swapped.find("code_challenge=") + 15, 43, pkce_challenge(std::string(64, 'a')));
    return opener(swapped);
  };
  auto done = browser_sign_in(state(), "google", how);
  browser.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display_text(), "The sign-in could not be verified.");
  EXPECT_EQ(live_session(), std::nullopt);
}

TEST_F(BrowserSignInTest, ATokenReplyWithoutExpiryLastsAnHour) {
  // Holding the clock at 1,900,000,000 makes the default exact: 3600 seconds later is
  // 1,900,003,600.
  ScopedClock clock([] { return std::int64_t{1'900'000'000}; });
  fake().queue(FakeReply::to("auth/token").with_body(session_reply("x", std::nullopt)));
  PlayingBrowser browser;
  ASSERT_TRUE(sign_in("google", browser));
  auto session = live_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->expires_at, 1'900'003'600);
}

TEST_F(BrowserSignInTest, TimesOutAndFreesThePort) {
  ASSERT_TRUE(save_session(state(), sample_session(INT64_MAX, "before"), ServiceMode::Live));
  BrowserSignIn how;
  how.timeout = 400ms;
  std::string opened;
  // Reports success without visiting the address, so no callback arrives and the wait runs its
  // full 400 ms.
  how.open = [&opened](std::string_view url) -> Result<void> {
    opened = url;
    return {};
  };
  auto done = browser_sign_in(state(), "google", how);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display_text(), "Timed out waiting for the browser.");
  EXPECT_FALSE(LoopbackClient(sign_in_port(0)).connected());
  EXPECT_EQ(live_session(), sample_session(INT64_MAX, "before"));
  EXPECT_TRUE(fake().requests_to("auth/token").empty());
}

TEST_F(BrowserSignInTest, EscapesTheProviderAndClosesTheListenerWhenTheBrowserFails) {
  // Escaping works on bytes: a space becomes %20, a slash %2F, and the two UTF-8 bytes of the
  // accented letter %C3%A9, while "~", ".", "_" and "-" stay as they are. An empty provider leaves
  // an empty path segment.
  const std::pair<const char*, const char*> cases[] = {
      {"a b/c", "/api/auth/a%20b%2Fc/start"},
      {"", "/api/auth//start"},
      {"\xC3\xA9~x.y_z-1", "/api/auth/%C3%A9~x.y_z-1/start"},
  };
  for (const auto& [provider, path] : cases) {
    BrowserSignIn how;
    std::string opened;
    how.open = [&opened](std::string_view url) -> Result<void> {
      opened = url;
      EXPECT_TRUE(LoopbackClient(sign_in_port(0)).connected());  // the listener is up before the browser opens
      // The opener's error must come back word for word as the result of the attempt.
      return std::unexpected(AppError::msg("Could not open the browser: no handler"));
    };
    auto done = browser_sign_in(state(), provider, how);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display_text(), "Could not open the browser: no handler");
    EXPECT_TRUE(opened.starts_with(fake().url() + path + "?port=" + sign_in_port_text(0) + "&code_challenge="))
        << opened;
    // The next round expects the first port again, so each failed attempt has to release it.
    EXPECT_FALSE(LoopbackClient(sign_in_port(0)).connected());
  }
}

TEST_F(BrowserSignInTest, FallsBackToTheNextPortAndEndsAtOnceWhenAllAreHeld) {
  {
    // The inner block limits how long this port is held: it must be free again before all four are
    // taken below.
    HeldPort held(sign_in_port(0));
    ASSERT_TRUE(held.held());
    PlayingBrowser browser;
    ASSERT_TRUE(sign_in("google", browser));
    EXPECT_NE(browser.opened().at(0).find("?port=" + sign_in_port_text(1) + "&"), std::string::npos)
        << browser.opened()[0];
  }
  // With all four ports of the range held there is nothing to listen on, so the attempt must fail
  // before a browser is opened.
  HeldPort a(sign_in_port(0)), b(sign_in_port(1)), c(sign_in_port(2)), d(sign_in_port(3));
  PlayingBrowser browser;
  auto done = sign_in("google", browser);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display_text(), kNoLocalPortText);
  EXPECT_TRUE(browser.opened().empty());
}

TEST_F(BrowserSignInTest, AttemptsSideBySideEachHoldTheirOwnPort) {
  std::mutex mutex;
  std::condition_variable both_opened;
  std::vector<std::string> opened;
  BrowserSignIn how;
  how.timeout = 1'500ms;
  // Each attempt opens its browser while it holds its port, and waits there for the other's:
  // both ports are held at once however slowly either starts.
  how.open = [&](std::string_view url) -> Result<void> {
    // Both attempts call this opener from their own threads, so the lock guards the shared list,
    // and waiting on the condition releases it for the other one.
    std::unique_lock lock(mutex);
    opened.emplace_back(url);
    both_opened.notify_all();
    both_opened.wait_for(lock, 60s, [&] { return opened.size() >= 2; });
    return {};
  };
  // The async policy gives each attempt its own thread. A deferred one would start only at get(),
  // and the two would then run one after the other.
  auto first = std::async(std::launch::async, [&] { return browser_sign_in(state(), "google", how); });
  auto second = std::async(std::launch::async, [&] { return browser_sign_in(state(), "google", how); });
  // Both results are collected before the list is read, so no opener is still adding to it without
  // the lock in view.
  EXPECT_EQ(first.get().error().display_text(), "Timed out waiting for the browser.");
  EXPECT_EQ(second.get().error().display_text(), "Timed out waiting for the browser.");
  ASSERT_EQ(opened.size(), 2u);
  std::set<std::string> ports;
  // Skips the six characters of "?port=" and takes five digits. A set is used because either
  // attempt may get the first port.
  for (const auto& url : opened) ports.insert(url.substr(url.find("?port=") + 6, 5));
  EXPECT_EQ(ports, (std::set<std::string>{sign_in_port_text(0), sign_in_port_text(1)}));
  EXPECT_NE(opened[0].substr(opened[0].size() - 43), opened[1].substr(opened[1].size() - 43));
}

TEST_F(BrowserSignInTest, PreviewSignsInLocallyAfterAPause) {
  fake().set_state(Json{{"methods", Json::array()}});
  for (const auto& [provider, email] :
       {std::pair<std::string, std::string>{"github", "you@github.preview"}, {"", "you@.preview"}}) {
    PlayingBrowser browser;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(sign_in(provider, browser));
    // Preview has a deliberate pause, so a sign-in that returns in under 600 ms counts as a
    // failure.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_EQ(setting("preview:session"), session_to_json(preview_session(email)));
  }
  // Other requests to the service are allowed in preview, but none may go to its sign-in paths.
  for (const auto& request : fake().requests()) EXPECT_FALSE(request.path.starts_with("/api/auth/")) << request.path;
  EXPECT_EQ(live_session(), std::nullopt);
}

}  // namespace
}  // namespace talvo::testing
