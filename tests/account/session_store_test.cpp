/*
 * Checks where sessions are kept, when they are refreshed and how signed-in requests use them. The
 * live session sits in the vault, split into parts when long, and the preview session in the
 * settings table. fresh_session hands out the stored session, first trading in the refresh token
 * when a live one is close to expiry, and authed_request sends the resulting access token. A trade
 * ends in a new stored session, a cleared one after a refusal, or an untouched one after other
 * failures. Tests fill the store and queue replies first, and pin the clock where expiry matters.
 */
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "account/session_store.hpp"
#include "account_fixture.hpp"
#include "fixed_now.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

// Expected when the service gave no response at all. In that case the stored session must survive.
const std::string kUnreachable = "Talvo can't reach its servers. Check your connection and try again.";

class SessionStoreTest : public AccountTest {
 protected:
  // load_session answers on two levels: the outer result says whether loading worked, the inner
  // optional whether there is a session. A failed load is reported as a test failure here and then
  // returned as no session, so tests can compare with a Session directly.
  std::optional<Session> loaded(ServiceMode mode) {
    auto session = load_session(state(), mode);
    EXPECT_TRUE(session) << session.error().display_text();
    return session ? *session : std::nullopt;
  }
  // A failing ASSERT_TRUE returns from this helper alone; the calling test carries on.
  void store_live(const Session& session) { ASSERT_TRUE(save_session(state(), session, ServiceMode::Live)); }
  // Gives the raw entry under one name, so a session kept in parts shows its marker here and not
  // its JSON.
  std::optional<std::string> vault_text(std::string_view name) { return *vault_get(name); }
};

TEST_F(SessionStoreTest, EachModeKeepsItsOwnSession) {
  EXPECT_EQ(loaded(ServiceMode::Live), std::nullopt);
  EXPECT_EQ(loaded(ServiceMode::Preview), std::nullopt);
  const Session live = sample_session(kNow, "live");
  const Session preview = sample_session(kNow, "preview");
  // Both sessions are stored before either is read back, so one overwriting the other would show.
  store_live(live);
  ASSERT_TRUE(save_session(state(), preview, ServiceMode::Preview));
  EXPECT_EQ(loaded(ServiceMode::Live), live);
  EXPECT_EQ(loaded(ServiceMode::Preview), preview);
  EXPECT_EQ(vault_text("talvo-session"), session_to_json(live));
  EXPECT_EQ(setting("preview:session"), session_to_json(preview));

  ASSERT_TRUE(clear_session(state(), ServiceMode::Preview));
  EXPECT_EQ(loaded(ServiceMode::Preview), std::nullopt);
  EXPECT_EQ(loaded(ServiceMode::Live), live);
  ASSERT_TRUE(clear_session(state(), ServiceMode::Live));
  EXPECT_EQ(loaded(ServiceMode::Live), std::nullopt);
  // Clearing succeeds when nothing is stored, so signing out twice is no error.
  EXPECT_TRUE(clear_session(state(), ServiceMode::Live));
  EXPECT_TRUE(clear_session(state(), ServiceMode::Preview));
}

TEST_F(SessionStoreTest, ALongLiveSessionIsChunkedAndAShorterOneLeavesNoParts) {
  Session session = sample_session(kNow);
  // A token of 1500 characters makes the JSON too long for one vault entry. The main entry then
  // holds just the number of parts, here "talvo-parts:2".
  session.access_token = std::string(1500, 'x');
  store_live(session);
  EXPECT_EQ(vault_text("talvo-session"), "talvo-parts:2");
  EXPECT_EQ(loaded(ServiceMode::Live), session);
  // Saving the short session must also delete the parts of the long one, or pieces of the old
  // tokens would stay in the vault with nothing pointing to them.
  store_live(sample_session(kNow));
  EXPECT_EQ(vault_text("talvo-session#1"), std::nullopt);
  EXPECT_EQ(loaded(ServiceMode::Live), sample_session(kNow));

  store_live(session);
  // Clearing has to follow the marker to the parts; deleting the main entry alone would leave
  // token text behind after sign-out.
  ASSERT_TRUE(clear_session(state(), ServiceMode::Live));
  EXPECT_EQ(vault_text("talvo-session"), std::nullopt);
  EXPECT_EQ(vault_text("talvo-session#1"), std::nullopt);
}

TEST_F(SessionStoreTest, UnreadableStoredTextIsNoSessionAndStaysInPlace) {
  // In order: empty, blank, cut off, a whole session with a stray "x" behind it, and one without
  // its user. Each reads as no session, without an error and without the entry being deleted or
  // rewritten.
  const std::string texts[] = {"", "  ", R"({"access_token":"a")", session_to_json(sample_session(1)) + "x",
                               R"({"access_token":"a","refresh_token":"r","expires_at":1})"};
  for (const auto& text : texts) {
    put_setting("preview:session", text);
    EXPECT_EQ(loaded(ServiceMode::Preview), std::nullopt) << text;
    EXPECT_EQ(setting("preview:session"), text);
    ASSERT_TRUE(vault_set("talvo-session", text));
    EXPECT_EQ(loaded(ServiceMode::Live), std::nullopt) << text;
    EXPECT_EQ(vault_text("talvo-session"), text);
  }
  // The marker announces three parts but "#2" is never stored, so the text can't be put together
  // again.
  ASSERT_TRUE(vault_set("talvo-session", "talvo-parts:3"));
  ASSERT_TRUE(vault_set("talvo-session#1", "{"));
  ASSERT_TRUE(vault_set("talvo-session#3", "}"));
  EXPECT_EQ(loaded(ServiceMode::Live), std::nullopt);
  // "#3" is deleted separately below and the result ignored, so it is gone whether or not this
  // call got past the gap at "#2".
  ASSERT_TRUE(vault_remove_chunked("talvo-session"));
  (void)vault_delete("talvo-session#3");
}

TEST_F(SessionStoreTest, RefreshSendsOnlyTheRefreshTokenAndStoresTheNewSession) {
  ScopedClock clock([] { return kNow; });
  const Session old = sample_session(kNow + 10, "old");
  // The old session has to be in the store, not just passed in: with an empty store
  // refresh_session sends nothing.
  store_live(old);
  // The reply names no expiry, so the new session gets the pinned time plus 3600 seconds, which
  // can be compared exactly.
  fake().queue(FakeReply::to("auth/token").with_body(session_reply("new", std::nullopt)));
  auto fresh = refresh_session(state(), old, ServiceMode::Live);
  ASSERT_TRUE(fresh) << fresh.error().display_text();
  // An empty inner value would mean that the service refused the refresh token, which is not
  // reported as an error.
  ASSERT_TRUE(*fresh);
  EXPECT_EQ((*fresh)->access_token, "access-new");
  EXPECT_EQ((*fresh)->expires_at, kNow + 3600);
  EXPECT_EQ((*fresh)->user.name, std::nullopt);  // nothing carried over from the old session
  EXPECT_EQ(loaded(ServiceMode::Live), *fresh);

  auto sent = fake().requests_to("auth/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_EQ(sent[0].body, R"({"grant_type":"refresh_token","refresh_token":"refresh-old"})");
}

TEST_F(SessionStoreTest, RefreshFailuresKeepOrClearTheSessionByKind) {
  struct Case {
    FakeReply reply;
    std::optional<std::string> error;  // none: refused, the session is cleared
  };
  // The 401 and the 400 that says "unauthorized client" count as refusals: the call succeeds with
  // no session and the store is cleared. A 500, a dropped connection or a reply that holds no
  // session is an error and keeps the old session, so an outage does not sign the user out.
  const Case cases[] = {
      {FakeReply::to("auth/token").with_status(401).with_body(Json{{"error", "Expired."}}), std::nullopt},
      {FakeReply::to("auth/token").with_status(400).with_body(Json{{"error", "unauthorized client"}}), std::nullopt},
      {FakeReply::to("auth/token").with_status(500).with_body(Json{{"error", "Down."}}), "Down."},
      {FakeReply::to("auth/token").with_drop("before-headers"), kUnreachable},
      {FakeReply::to("auth/token").with_body(Json{{"access_token", "a"}}), "Sign-in returned no account."},
      {FakeReply::to("auth/token").with_raw("not json"), "Sign-in returned no account."},
  };
  for (const auto& c : cases) {
    Session old = sample_session(kNow, "old");
    old.access_token = std::string(1200, 'a');  // stored in parts, so clearing must remove them too
    store_live(old);
    fake().queue(c.reply);
    auto result = refresh_session(state(), old, ServiceMode::Live);
    if (c.error) {
      ASSERT_FALSE(result) << *c.error;
      EXPECT_EQ(result.error().display_text(), *c.error);
      EXPECT_EQ(loaded(ServiceMode::Live), old);
    } else {
      ASSERT_TRUE(result) << result.error().display_text();
      EXPECT_EQ(*result, std::nullopt);
      EXPECT_EQ(vault_text("talvo-session"), std::nullopt);
      EXPECT_EQ(vault_text("talvo-session#1"), std::nullopt);
    }
  }
}

TEST_F(SessionStoreTest, RemainingTimeSaturatesInsteadOfOverflowing) {
  // Plain subtraction would overflow in the second and third checks, which is undefined for signed
  // integers; the result stops at the limit. The last check stays in range and must be exact.
  EXPECT_EQ(seconds_left(kNow + 91, kNow), 91);
  EXPECT_EQ(seconds_left(INT64_MIN, kNow), INT64_MIN);
  EXPECT_EQ(seconds_left(INT64_MAX, -kNow), INT64_MAX);
  EXPECT_EQ(seconds_left(INT64_MAX, kNow), INT64_MAX - kNow);
}

TEST_F(SessionStoreTest, FreshSessionRefreshesAtTheNinetySecondMargin) {
  ScopedClock clock([] { return kNow; });
  struct Case {
    std::int64_t expires_at;
    bool refreshes;
  };
  // The margin is inclusive: 91 seconds left keeps the old token, 90 refreshes. INT64_MIN depends
  // on the saturating subtraction, since a wrapped result would be a huge positive time and the
  // expired token would be kept.
  const Case cases[] = {{kNow + 91, false}, {kNow + 90, true},  {kNow - 5, true},
                        {INT64_MIN, true},  {INT64_MAX, false}, {kNow + 100000, false}};
  for (const auto& c : cases) {
    fake().clear_requests();
    store_live(sample_session(c.expires_at, "old"));
    // Queued in every round, also when no refresh is due; the reset at the end of the round drops
    // it, so an unused reply can't reach the next case.
    fake().queue(FakeReply::to("auth/token").with_body(session_reply("new", kNow + 3600)));
    auto session = fresh_session(state(), ServiceMode::Live);
    ASSERT_TRUE(session && *session) << c.expires_at;
    EXPECT_EQ((*session)->access_token, c.refreshes ? "access-new" : "access-old") << c.expires_at;
    EXPECT_EQ(fake().requests_to("auth/token").size(), c.refreshes ? 1u : 0u) << c.expires_at;
    fake().reset();
  }

  // A preview session is never refreshed, however old.
  ASSERT_TRUE(save_session(state(), sample_session(1, "preview"), ServiceMode::Preview));
  auto preview = fresh_session(state(), ServiceMode::Preview);
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->access_token, "access-preview");
  EXPECT_TRUE(fake().requests_to("auth/token").empty());
}

TEST_F(SessionStoreTest, RacingRefreshesTakeTurnsAndCannotSignTheUserOut) {
  ScopedClock clock([] { return kNow; });
  store_live(sample_session(kNow + 30, "old"));
  // The service rotates refresh tokens: a second use of the old one would be refused.
  fake().queue(FakeReply::to("auth/token").with_gate("refresh").with_body(session_reply("new", kNow + 3600)));
  // Stays unused when the calls take turns. A second post of the old token would draw this 401,
  // and a refusal clears the session.
  fake().queue(FakeReply::to("auth/token").with_status(401).with_body(Json{{"error", "Token reused."}}));
  // The async policy forces a separate thread. With the default policy the call could be put off
  // until get(), and the two would not overlap.
  auto first = std::async(std::launch::async, [&] { return fresh_session(state(), ServiceMode::Live); });
  // The second asks while the first refresh is held at the service.
  const bool held = wait_until([&] { return !fake().requests_to("auth/token").empty(); }, std::chrono::seconds(60));
  std::atomic<bool> second_started{false};
  auto second = std::async(std::launch::async, [&] {
    second_started = true;
    return fresh_session(state(), ServiceMode::Live);
  });
  // This shows that the second thread runs, not how far it has come. The outcome is the same
  // either way: a call that waits its turn and one that starts late both find the new session,
  // with 3600 seconds left.
  wait_until([&] { return second_started.load(); }, std::chrono::seconds(60));
  // The gate opens before any ASSERT can leave the test. The futures from std::async wait for
  // their threads when destroyed, so an early return with the first refresh still held would hang.
  fake().release("refresh");
  ASSERT_TRUE(held);
  for (auto* result : {&first, &second}) {
    auto session = result->get();
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->access_token, "access-new");
  }
  EXPECT_EQ(fake().requests_to("auth/token").size(), 1u);
  EXPECT_EQ(loaded(ServiceMode::Live)->access_token, "access-new");
}

TEST_F(SessionStoreTest, ARefreshAfterSignOutStoresNothing) {
  // This session is never stored, like one read just before the user signed out. refresh_session
  // has to look at the store again, or it would sign the user back in.
  const Session old = sample_session(kNow, "old");
  auto result = refresh_session(state(), old, ServiceMode::Live);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_TRUE(fake().requests_to("auth/token").empty());
  EXPECT_EQ(loaded(ServiceMode::Live), std::nullopt);
}

class SignedInRequestTest : public SessionStoreTest {
 protected:
  void SetUp() override {
    // The fixture must be set up before put_setting can write to its settings.
    SessionStoreTest::SetUp();
    // authed_request takes no mode argument; this row is what makes it use the live session.
    put_setting("api:live", "1");
  }
};

TEST_F(SignedInRequestTest, SendsTheStoredTokenAndHandsBackAnyReply) {
  ScopedClock clock([] { return kNow; });
  // One second above the refresh margin, so the stored token is sent as it is.
  store_live(sample_session(kNow + 91, "old"));
  fake().queue(FakeReply::to("keys").with_status(401).with_body(Json{{"error", "No."}}));
  auto reply = authed_request(state(), "GET", "keys");
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, (Json{{"error", "No."}}));
  auto sent = fake().requests_to("keys");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-old");
  EXPECT_TRUE(fake().requests_to("auth/token").empty());
  EXPECT_EQ(loaded(ServiceMode::Live)->access_token, "access-old");  // a 401 neither refreshes nor signs out
}

TEST_F(SignedInRequestTest, RefreshesADueSessionBeforeTheRequest) {
  ScopedClock clock([] { return kNow; });
  // Exactly at the margin, so the tokens are traded first and the same call already goes out with
  // the new one.
  store_live(sample_session(kNow + 90, "old"));
  fake().queue(FakeReply::to("auth/token").with_body(session_reply("new", kNow + 3600)));
  OrderedJson body = {{"key", "sk-1"}};
  auto reply = authed_request(state(), "PUT", "keys/openai", &body);
  ASSERT_TRUE(reply);
  auto sent = fake().requests_to("keys/openai");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-new");
  EXPECT_EQ(sent[0].body, R"({"key":"sk-1"})");
}

TEST_F(SignedInRequestTest, WithoutAUsableSessionAsksToSignInAgain) {
  ScopedClock clock([] { return kNow; });
  auto none = authed_request(state(), "GET", "keys");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display_text(), "Please sign in again.");
  EXPECT_TRUE(fake().requests().empty());

  // A refused refresh ends in the same sentence as having no session. It also clears the store,
  // and the request for the keys is not sent.
  store_live(sample_session(kNow - 1, "old"));
  fake().queue(FakeReply::to("auth/token").with_status(401).with_body(Json{{"error", "Expired."}}));
  auto refused = authed_request(state(), "GET", "keys");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display_text(), "Please sign in again.");
  EXPECT_EQ(vault_text("talvo-session"), std::nullopt);
  EXPECT_TRUE(fake().requests_to("keys").empty());

  // Stored again because the refusal above cleared it.
  store_live(sample_session(kNow - 1, "old"));
  fake().queue(FakeReply::to("auth/token").with_drop("before-headers"));
  auto offline = authed_request(state(), "GET", "keys");
  ASSERT_FALSE(offline);
  // A lost connection keeps its own sentence: signing in again would not help, and the kept
  // session lets a later call retry.
  EXPECT_EQ(offline.error().display_text(), kUnreachable);
  EXPECT_EQ(loaded(ServiceMode::Live)->access_token, "access-old");
  // The next call tries the refresh again.
  auto retried = authed_request(state(), "GET", "keys");
  ASSERT_TRUE(retried);
  EXPECT_EQ(fake().requests_to("auth/token").size(), 3u);  // refused, dropped, retried
  // No reply was queued for the retry, so the fake answered with a token of its own. The check
  // asks just that the old one was replaced.
  EXPECT_NE(loaded(ServiceMode::Live)->access_token, "access-old");
}

TEST_F(SignedInRequestTest, PreviewUsesThePreviewSessionUnrefreshed) {
  // Removes the row written in SetUp. With it gone and the state below in place, authed_request
  // turns to the preview session.
  exec("DELETE FROM settings WHERE key = 'api:live'");
  fake().set_state(Json{{"methods", Json::array()}});
  // Expiry 1 is long past, yet the token is sent unchanged and nothing is traded in.
  ASSERT_TRUE(save_session(state(), sample_session(1, "preview"), ServiceMode::Preview));
  auto reply = authed_request(state(), "GET", "keys");
  ASSERT_TRUE(reply);
  auto sent = fake().requests_to("keys");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-preview");
  EXPECT_TRUE(fake().requests_to("auth/token").empty());
}

}  // namespace
}  // namespace talvo::testing
