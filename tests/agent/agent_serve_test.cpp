#include <chrono>

#include <gtest/gtest.h>

#include "signin/signin_app.hpp"

namespace talvo::testing {
namespace {

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The included agent and credits commands over the browser transport, signed in by e-mail code
// against the fake service.
class AgentServeTest : public SignInAppTest {
 protected:
  void sign_in_by_email() {
    ASSERT_EQ(ok("auth_send_code", R"({"email":"ada@example.com"})"), "null");
    ASSERT_EQ(ok("auth_verify_code", R"({"email":"ada@example.com","code":"123456"})"), "null");
  }
  std::size_t managed_requests() {
    std::size_t n = 0;
    for (const auto& request : fake().requests()) n += request.path.starts_with("/api/managed/");
    return n;
  }
};

TEST_F(AgentServeTest, CreditsCallForwardsOnlyNarrowRequests) {
  start();
  EXPECT_EQ(refused("credits_call", R"({"op":"status","query":null,"body":null})"), "Please sign in again.");
  EXPECT_EQ(managed_requests(), 0u);
  sign_in_by_email();

  EXPECT_EQ(refused("credits_call", R"({"op":"Poll","query":"?id=1","body":null})"),
            "That isn't a Talvo credits request.");
  EXPECT_EQ(refused("credits_call", R"({"op":"poll","query":"?id=a/b","body":null})"),
            "That Talvo credits request isn't valid.");
  EXPECT_EQ(refused("credits_call", R"({"op":"poll","query":"id=1","body":null})"),
            "That Talvo credits request isn't valid.");
  EXPECT_EQ(managed_requests(), 0u);

  const std::string longest = "?id=" + std::string(3996, 'r');
  fake().queue(FakeReply::to("managed/poll").with_body(Json{{"status", "IN_QUEUE"}, {"queue_position", 2}}));
  EXPECT_EQ(ok("credits_call", R"({"op":"poll","query":")" + longest + R"(","body":null})"),
            R"({"status":200,"body":{"queue_position":2,"status":"IN_QUEUE"}})");
  EXPECT_EQ(refused("credits_call", R"({"op":"poll","query":")" + longest + R"(r","body":null})"),
            "That Talvo credits request isn't valid.");
  auto polled = fake().requests_to("managed/poll");
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].path, "/api/managed/poll" + longest);

  fake().queue(
      FakeReply::to("managed/run").with_status(402).with_raw(R"({"error":"No credits left.","code":"no_credits"})"));
  EXPECT_EQ(ok("credits_call", R"({"op":"run","query":"","body":{"endpoint_id":"fal-ai/flux","input":{}}})"),
            R"({"status":402,"body":{"error":"No credits left.","code":"no_credits"}})");
  fake().queue(FakeReply::to("managed/status").with_status(500).with_raw("<html><body>Server error</body></html>"));
  EXPECT_EQ(ok("credits_call", R"({"op":"status","query":"?sync=1","body":null})"), R"({"status":500,"body":null})");

  fake().clear_requests();
  ok("credits_call", R"({"op":"upload","query":"","body":{"b":1,"a":{"z":true,"y":null}}})");
  auto uploads = fake().requests_to("managed/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, R"({"b":1,"a":{"z":true,"y":null}})");
  EXPECT_EQ(uploads[0].method, "POST");
  EXPECT_EQ(uploads[0].header("authorization").value_or("").rfind("Bearer access-", 0), 0u);
}

TEST_F(AgentServeTest, BrainCompleteAnswersValuesAndKeepsTheStatusRow) {
  start();
  sign_in_by_email();
  EXPECT_EQ(Json::parse(ok("brain_complete", R"({"system":"S","prompt":"P","images":null})"))["ok"], true);
  auto sent = fake().requests_to("brain");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"system":"S","prompt":"P"})");

  fake().queue(FakeReply::to("brain").with_status(429));
  EXPECT_EQ(ok("brain_complete", R"({"system":"S","prompt":"P","images":null})"),
            R"({"ok":false,"code":"busy","error":"The included agent didn't answer.","resetsAt":null,"retryAfter":3})");
  fake().queue(FakeReply::to("brain").with_status(429).with_header("Retry-After", "20"));
  EXPECT_EQ(Json::parse(ok("brain_complete", R"({"system":"S","prompt":"P","images":null})"))["retryAfter"], 20);

  fake().queue(FakeReply::to("brain").with_body(Json{{"text", "ok"}, {"remaining", 0}}));
  const std::int64_t before = seconds_now();
  EXPECT_EQ(ok("brain_complete", R"({"system":"S","prompt":"P","images":null})"),
            R"({"ok":true,"text":"ok","label":"Included agent"})");
  const std::int64_t after = seconds_now();
  const auto row = value_of("cache", "api:brain:user-1");
  ASSERT_TRUE(row);
  const Json stored = Json::parse(*row);
  EXPECT_EQ(stored["brain"]["reason"], "daily_limit");
  EXPECT_EQ(stored["brain"]["available"], false);
  const std::int64_t until = stored["until"];
  EXPECT_TRUE(until == before - before % 86400 + 86400 || until == after - after % 86400 + 86400) << until;
  EXPECT_EQ(refused("cache_get", R"({"key":"api:brain:user-1","ttlSecs":60})"),
            "That setting belongs to the account and cannot be changed from here.");
  for (const auto& request : fake().requests()) {
    EXPECT_EQ(request.body.find("access-"), std::string::npos) << "the token travels only in the header";
  }
}

TEST_F(AgentServeTest, BrainStatusAsksOnceAMinuteAndNotAtAllInPreview) {
  start();
  sign_in_by_email();
  const std::string first = ok("brain_status");
  EXPECT_EQ(first, R"({"available":true,"label":"Included agent","reason":null,"remaining":100,"resets_at":null})");
  EXPECT_EQ(ok("brain_status"), first);
  EXPECT_EQ(fake().requests_to("brain").size(), 1u);
  app().stop();

  fake().reset();
  fake().set_state(Json{{"methods", Json::array()}});
  start();
  EXPECT_EQ(ok("brain_status"),
            R"({"available":false,"label":"Included agent","reason":"offline","remaining":null,"resets_at":null})");
  EXPECT_TRUE(fake().requests_to("brain").empty());
}

}  // namespace
}  // namespace talvo::testing
