#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "account/loopback.hpp"
#include "signin/loopback_client.hpp"
#include "support/sign_in_ports.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

using namespace std::chrono_literals;

// This test process's own sign-in port (see sign_in_ports.hpp).
std::uint16_t test_port() { return sign_in_port(0); }

std::future<Result<QueryMap>> start_wait(std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds read_timeout = 5'000ms, std::string state = "") {
  const std::array<std::uint16_t, 1> port = {test_port()};
  auto listener = loopback_bind(port);
  EXPECT_TRUE(listener) << listener.error().display_text();
  return std::async(std::launch::async, [l = std::move(*listener), timeout, read_timeout, state]() mutable {
    return loopback_wait(std::move(l),
                         LoopbackWait{timeout, "/auth/callback", "You're signed in",
                                      "You can close this tab and return to Talvo.", read_timeout, state});
  });
}

std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(LoopbackDecode, DecodesEscapesPlusAndBadBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"%41", "A"},   {"%4", "%4"},     {"%zz", "%zz"},  {"%+5", "% 5"},          {"%%41", "%A"},
      {"a+b", "a b"}, {"%2B", "+"},     {"%C3%A9", "é"}, {"%FF", "\xEF\xBF\xBD"}, {"%é", "%é"},
      {"%aé", "%aé"}, {"%2f%2F", "//"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_query_component(in), out) << in;
}

TEST(LoopbackRequest, TargetAndQuery) {
  const std::pair<const char*, const char*> targets[] = {
      {"GET /auth/callback?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", "/auth/callback?code=abc"},
      {"POST /auth/callback?code=x HTTP/1.1\r\n", "/auth/callback?code=x"},
      {"  GET\t/a   extra words\n", "/a"},
      {"GET /a\xC2\xA0tail HTTP/1.1", "/a"},  // no-break space separates words too
      {"GET", "/"},
      {"", "/"},
      {"\r\nGET /late HTTP/1.1", "/"},
      {"GET /auth/cal", "/auth/cal"},
  };
  for (const auto& [request, target] : targets) EXPECT_EQ(request_target(request), target) << request;

  EXPECT_EQ(parse_query("code=1&code=2"), (QueryMap{{"code", "2"}}));
  EXPECT_EQ(parse_query("=x&&a"), (QueryMap{{"a", ""}}));
  EXPECT_EQ(parse_query("a=b?c"), (QueryMap{{"a", "b?c"}}));
  EXPECT_EQ(parse_query("error"), (QueryMap{{"error", ""}}));
  EXPECT_EQ(parse_query("k%3D1=v%261"), (QueryMap{{"k=1", "v&1"}}));
  EXPECT_EQ(parse_query("error=access_denied&error_description=User+cancelled"),
            (QueryMap{{"error", "access_denied"}, {"error_description", "User cancelled"}}));
}

TEST(LoopbackPage, HasTheExactLengthsAndEscapesItsTexts) {
  EXPECT_EQ(loopback_page("", "").size(), 1127u);
  const std::string signed_in = loopback_page_answer("You're signed in", "You can close this tab and return to Talvo.");
  EXPECT_EQ(body_of(signed_in).size(), 1202u);
  EXPECT_TRUE(
      signed_in.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 1202\r\n"
                            "Connection: close\r\nCache-Control: no-store\r\n\r\n<!doctype html>"));
  EXPECT_EQ(body_of(loopback_page_answer("Nothing changed", "You can close this tab and return to Talvo.")).size(),
            1200u);
  EXPECT_TRUE(body_of(signed_in).ends_with("</script></body></html>"));
  EXPECT_EQ(kNotFoundAnswer.size(), 64u);

  const std::string page = loopback_page("<b>&\"", "<script>x</script>");
  EXPECT_NE(page.find("<title>&lt;b&gt;&amp;&quot;</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>&lt;script&gt;x&lt;/script&gt;</p>"), std::string::npos);
}

TEST(LoopbackBind, TakesTheFirstFreePortOfTheList) {
  HeldPort first(sign_in_port(0)), second(sign_in_port(1));
  ASSERT_TRUE(first.held() && second.held());
  auto listener = loopback_bind();
  ASSERT_TRUE(listener) << listener.error().display_text();
  EXPECT_EQ(listener->port(), sign_in_port(2));

  HeldPort fourth(sign_in_port(3));
  auto none = loopback_bind();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display_text(), kNoLocalPortText);
  EXPECT_EQ(kNoLocalPortText.size(), 98u);
  listener->close();
  auto again = loopback_bind();  // a closed listener frees its port at once
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port(), sign_in_port(2));
}

TEST(LoopbackBind, AttemptsStartedAtOnceShareOutEveryPort) {
  // Two sockets that bind a port at the same moment may both be refused when they start to
  // listen; a port lost that way would leave an attempt with no port while one was free.
  // As many attempts as ports, started together, get one each. The race is narrow, so this
  // runs many rounds.
  const std::size_t attempt_count = sign_in_port_count();
  std::vector<std::uint16_t> sign_in_ports;
  for (std::size_t i = 0; i < attempt_count; ++i) sign_in_ports.push_back(sign_in_port(i));
  constexpr std::size_t kRounds = 10000;
  std::vector<std::optional<Result<LoopbackListener>>> bound(attempt_count);
  // Another program may hold a port for a moment (the fixed ones lie in the system's range for
  // outgoing connections): a port that went to no attempt is lost only if this test could
  // listen on it just before the round and again just after.
  const auto free_ports = [&sign_in_ports] {
    std::set<std::uint16_t> free;
    for (const std::uint16_t port : sign_in_ports) {
      if (can_listen_on(port)) free.insert(port);
    }
    return free;
  };
  std::set<std::uint16_t> free_before = free_ports();
  std::vector<std::string> faults;
  int round = 0;
  int held_by_others = 0;
  auto judge_round = [&]() noexcept {
    std::set<std::uint16_t> ports;
    for (auto& listener : bound) {
      if (listener && *listener) ports.insert((*listener)->port());
      listener.reset();
    }
    const std::set<std::uint16_t> free_after = free_ports();
    std::string lost;
    for (const std::uint16_t port : sign_in_ports) {
      if (!ports.contains(port) && free_before.contains(port) && free_after.contains(port))
        lost += " " + std::to_string(port);
    }
    if (!lost.empty() && faults.size() < 5)
      faults.push_back("round " + std::to_string(round) + ": " + std::to_string(ports.size()) +
                       " ports held, free ones lost:" + lost);
    if (lost.empty() && ports.size() != attempt_count) ++held_by_others;
    free_before = free_after;
    ++round;
  };
  // A round ends at a barrier that counts its ports and lets them go. The next starts when every
  // thread has counted itself in: they spin rather than sleep, since threads woken from a wait
  // come out one after another and would seldom meet the race.
  std::atomic<std::size_t> started = 0;
  std::barrier round_end(static_cast<std::ptrdiff_t>(attempt_count), judge_round);
  std::vector<std::thread> attempts;
  for (std::size_t i = 0; i < attempt_count; ++i)
    attempts.emplace_back([&, i] {
      for (std::size_t r = 1; r <= kRounds; ++r) {
        started.fetch_add(1);
        while (started.load() < r * attempt_count) std::this_thread::yield();
        bound[i] = loopback_bind();
        round_end.arrive_and_wait();
      }
    });
  for (auto& attempt : attempts) attempt.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
  if (held_by_others > 0) std::cerr << held_by_others << " rounds met a port another program held\n";
}

TEST(LoopbackWaitTest, OtherPathsGetNotFoundUntilTheCallbackArrives) {
  auto wait = start_wait(10s);
  for (const char* request : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /auth/callback/ HTTP/1.1\r\n\r\n",
                              "GET /Auth/callback HTTP/1.1\r\n\r\n", "GET /auth%2Fcallback HTTP/1.1\r\n\r\n",
                              "GET /auth/cal", "GET\r\n\r\n", ""}) {
    EXPECT_EQ(exchange(test_port(), request), kNotFoundAnswer) << request;
  }
  {
    LoopbackClient closes_at_once(test_port());
    closes_at_once.close();
  }
  EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);
  const std::string answer =
      exchange(test_port(), "GET /auth/callback?code=abc&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("<title>You're signed in</title>"), std::string::npos);
  auto map = wait.get();
  ASSERT_TRUE(map) << map.error().display_text();
  EXPECT_EQ(*map, (QueryMap{{"code", "abc"}, {"state", "x"}}));
  EXPECT_FALSE(LoopbackClient(test_port()).connected());  // the listener is gone
}

// Another local program can reach the listener too: only a GET that carries this attempt's
// state ends the wait, and a request sent in pieces is read whole.
TEST(LoopbackWaitTest, OnlyAGetWithTheAttemptsStateEndsTheWait) {
  auto wait = start_wait(10s, 5'000ms, "f00d");
  for (const char* request :
       {"GET /auth/callback?code=raced HTTP/1.1\r\n\r\n", "GET /auth/callback?code=raced&state=beef HTTP/1.1\r\n\r\n",
        "GET /auth/callback?code=raced&state= HTTP/1.1\r\n\r\n",
        "GET /auth/callback?code=raced&state=F00D HTTP/1.1\r\n\r\n",
        "POST /auth/callback?code=raced&state=f00d HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "HEAD /auth/callback?code=raced&state=f00d HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(exchange(test_port(), request), kNotFoundAnswer) << request;
  }
  EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);

  LoopbackClient browser(test_port());
  browser.send("GET /auth/callback?code=mine&sta");
  // The listener has read the first piece before the rest is sent: the answer waits for the whole.
  ASSERT_TRUE(wait_until([&] { return browser.unread_by_peer() == std::size_t{0}; }, 60s));
  browser.send("te=f00d HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(test_port()) + "\r\n\r\n");
  EXPECT_TRUE(browser.receive_all().starts_with("HTTP/1.1 200 OK\r\n"));
  auto map = wait.get();
  ASSERT_TRUE(map) << map.error().display_text();
  EXPECT_EQ(*map, (QueryMap{{"code", "mine"}, {"state", "f00d"}}));
}

TEST(LoopbackWaitTest, FailureOutcomesShowNothingChanged) {
  const std::pair<const char*, const char*> cases[] = {
      {"error=access_denied&error_description=User+cancelled", "Nothing changed"},
      {"error", "Nothing changed"},
      {"status=cancel", "Nothing changed"},
      {"status=Cancel", "You're signed in"},
      {"", "You're signed in"},
  };
  for (const auto& [query, title] : cases) {
    auto wait = start_wait(10s);
    const std::string target = *query ? std::string("/auth/callback?") + query : std::string("/auth/callback");
    const std::string answer = exchange(test_port(), "GET " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find(std::string("<h1>") + title + "</h1>"), std::string::npos) << query;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body_of(answer).size()) + "\r\n"), std::string::npos);
    ASSERT_TRUE(wait.get()) << query;
  }
}

// The idle connections' read time-out outlasts the client's own wait for an answer (10 s), so
// the callback is only answered if they do not hold it up.
TEST(LoopbackWaitTest, SilentConnectionsDoNotHoldUpTheCallback) {
  auto wait = start_wait(120s, 120s);
  LoopbackClient idle_one(test_port()), idle_two(test_port());  // speculative browser connections
  ASSERT_TRUE(idle_one.connected() && idle_two.connected());
  const std::string answer = exchange(test_port(), "GET /auth/callback?code=1 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  ASSERT_TRUE(wait.get());
  EXPECT_EQ(idle_one.receive_all(), "");  // closed with the listener, unanswered
  EXPECT_TRUE(idle_one.peer_closed());
}

TEST(LoopbackWaitTest, AnIdleConnectionIsAnsweredAfterItsReadTimeOut) {
  auto wait = start_wait(10s, 300ms);
  LoopbackClient idle(test_port());
  EXPECT_EQ(idle.receive_all(), kNotFoundAnswer);
  exchange(test_port(), "GET /auth/callback HTTP/1.1\r\n\r\n");
  auto map = wait.get();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->empty());
}

// The silent connection may send for two minutes: a wait it held up would end far past its own
// time-out, and the silent one would be answered rather than closed.
TEST(LoopbackWaitTest, TimesOutDespiteNotFoundAnswersAndSilentConnections) {
  const auto started = std::chrono::steady_clock::now();
  auto wait = start_wait(800ms, 120s);
  LoopbackClient silent(test_port());
  EXPECT_EQ(exchange(test_port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
  auto outcome = wait.get();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display_text(), "Timed out waiting for the browser.");
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 60s);
  EXPECT_EQ(silent.receive_all(), "");
  EXPECT_TRUE(silent.peer_closed());
  EXPECT_FALSE(LoopbackClient(test_port()).connected());
}

}  // namespace
}  // namespace talvo::testing
