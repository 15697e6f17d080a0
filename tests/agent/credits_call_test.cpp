#include <gtest/gtest.h>

#include "agent/agent_test_support.hpp"
#include "agent/credits_call.hpp"
#include "shell/app_scheme.hpp"

namespace talvo::testing {
namespace {

class CreditsCallTest : public AgentCommandTest {
 protected:
  static std::string call_text(const std::string& op, const Json& query, const std::string& body = "null") {
    return R"({"op":)" + to_json_text(Json(op)) + R"(,"query":)" + to_json_text(query) + R"(,"body":)" + body + "}";
  }
};

TEST_F(CreditsCallTest, ChecksTheOperationBeforeTheQuery) {
  sign_in();
  for (const char* op : {"Poll", "POLL", "keys", "", "status/../keys", "poll "}) {
    EXPECT_EQ(refusal("credits_call", call_text(op, "?id=1")), "That isn't a Talvo credits request.") << op;
    EXPECT_EQ(refusal("credits_call", call_text(op, "bad query")), "That isn't a Talvo credits request.") << op;
  }
  for (const auto& request : fake().requests()) EXPECT_FALSE(request.path.starts_with("/api/managed")) << request.path;
}

TEST_F(CreditsCallTest, AcceptsOnlyNarrowQueries) {
  sign_in();
  const std::string longest = "?id=" + std::string(kCreditsQueryMaxBytes - 4, 'a');
  struct Case {
    std::string query;
    bool accepted;
  } cases[] = {
      {"", true},
      {"?", true},
      {"?sync=1", true},
      {"?ids=fal-ai%2Fflux%2Fdev,fal-ai%2Fveo3.1_fast~x", true},
      {"?id=run-1&user=user-2", true},
      {longest, true},
      {longest + "a", false},
      {"id=1", false},
      {"?id=1?x", false},
      {"?id=a b", false},
      {"?id=a+b", false},
      {"?id=a/b", false},
      {"?id=caf\xC3\xA9", false},
      {"?id=\"x\"", false},
      {"?id=x#y", false},
      {"?id=x\n", false},
  };
  for (const auto& c : cases) {
    fake().clear_requests();
    auto result = run("credits_call", call_text("poll", c.query));
    if (c.accepted) {
      EXPECT_EQ(result.kind, CommandAnswer::Kind::Json) << c.query << ": " << result.body;
      const auto sent = fake().requests_to("managed/poll");
      ASSERT_EQ(sent.size(), 1u) << c.query;
      EXPECT_EQ(sent[0].path, "/api/managed/poll" + c.query);
      EXPECT_EQ(sent[0].method, "GET");
    } else {
      EXPECT_EQ(result.kind, CommandAnswer::Kind::Rejected) << c.query;
      EXPECT_EQ(result.body, "That Talvo credits request isn't valid.") << c.query;
      EXPECT_TRUE(fake().requests_to("managed/poll").empty()) << c.query;
    }
  }
  // A missing or null query is the bare operation path.
  fake().clear_requests();
  answer("credits_call", R"({"op":"status"})");
  answer("credits_call", R"({"op":"status","query":null})");
  const auto bare = fake().requests_to("managed/status");
  ASSERT_EQ(bare.size(), 2u);
  for (const auto& request : bare) EXPECT_EQ(request.path, "/api/managed/status");
}

TEST_F(CreditsCallTest, SendsEachOperationWithItsMethodAndTheBodyInThePagesOrder) {
  sign_in();
  const struct {
    const char* op;
    const char* method;
  } operations[] = {{"status", "GET"}, {"price", "GET"},  {"upload", "POST"}, {"run", "POST"},
                    {"poll", "GET"},   {"result", "GET"}, {"cancel", "POST"}};
  for (const auto& operation : operations) {
    fake().queue(FakeReply::to(std::string("managed/") + operation.op).with_body(Json{{"ok", true}}));
    EXPECT_EQ(answer_text("credits_call", call_text(operation.op, nullptr)), R"({"status":200,"body":{"ok":true}})");
    const auto sent = fake().requests_to(std::string("managed/") + operation.op);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, operation.method) << operation.op;
    EXPECT_EQ(sent[0].body, "") << operation.op << ": a null body sends none";
    EXPECT_EQ(sent[0].header("authorization"), "Bearer access-a");
  }
  fake().clear_requests();
  answer(
      "credits_call",
      call_text("run", "", R"({"endpoint_id":"fal-ai/flux","input":{"z":1,"prompt":"a cat","b":[2,{"y":0,"x":1}]}})"));
  answer("credits_call", call_text("status", "?sync=1", R"({"b":1,"a":2})"));
  const auto sent = fake().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"endpoint_id":"fal-ai/flux","input":{"z":1,"prompt":"a cat","b":[2,{"y":0,"x":1}]}})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].body, R"({"b":1,"a":2})");
}

TEST_F(CreditsCallTest, AnswersEveryStatusWithTheReplyAsWritten) {
  sign_in();
  struct Case {
    FakeReply reply;
    const char* answer;
  } cases[] = {
      {FakeReply::to("managed/run").with_status(402).with_raw(R"({"error":"No credits.","code":"no_credits"})"),
       R"({"status":402,"body":{"error":"No credits.","code":"no_credits"}})"},
      {FakeReply::to("managed/run").with_status(500).with_raw("<html>down</html>"), R"({"status":500,"body":null})"},
      {FakeReply::to("managed/run").with_status(200).with_raw(R"({"z":1,"a":{"d":2,"c":3}})"),
       R"({"status":200,"body":{"z":1,"a":{"d":2,"c":3}}})"},
      {FakeReply::to("managed/run").with_status(204).with_raw(""), R"({"status":204,"body":null})"},
      {FakeReply::to("managed/run").with_status(409).with_raw("[1,2]"), R"({"status":409,"body":[1,2]})"},
  };
  for (const auto& c : cases) {
    fake().queue(c.reply);
    EXPECT_EQ(answer_text("credits_call", call_text("run", nullptr, R"({"endpoint_id":"e"})")), c.answer);
  }
}

TEST_F(CreditsCallTest, RequestFailuresRejectWithTheirTextButAnUnreachableServiceIsAReply) {
  EXPECT_EQ(refusal("credits_call", call_text("status", "")), "Please sign in again.");
  EXPECT_TRUE(fake().requests_to("managed/status").empty());

  sign_in();
  // The run may have started at the service: the page must tell this from a refusal.
  fake().queue(FakeReply::to("managed/poll").with_drop("before-headers"));
  EXPECT_EQ(
      answer_text("credits_call", call_text("poll", "?id=r1")),
      R"({"status":0,"body":{"error":"Talvo can't reach its servers. Check your connection and try again.","code":"unreachable"}})");
  // No refresh on a 401: it is the service's answer like any other.
  fake().queue(FakeReply::to("managed/status").with_status(401).with_body(Json{{"error", "unauthorized"}}));
  EXPECT_EQ(answer_text("credits_call", call_text("status", "")), R"({"status":401,"body":{"error":"unauthorized"}})");
  EXPECT_TRUE(fake().requests_to("auth/token").empty());
}

TEST_F(CreditsCallTest, TheServiceActsForTheTokensUserWhateverTheQuerySays) {
  sign_in("user-2", "b");
  fake().set_state(Json{{"credits", {{"enabled", true}, {"balance", 900}}},
                        {"userCredits", {{"user-2", {{"balance", 4}}}}},
                        {"runQueued", 0},
                        {"runInProgress", 0}});
  const Json status = answer("credits_call", call_text("status", "?user=user-1&referral=1"));
  EXPECT_EQ(status["status"], 200);
  EXPECT_EQ(status["body"]["balance"], 4);
  EXPECT_EQ(status["body"]["referral"]["code"], "INVUSER2");

  const Json run =
      answer("credits_call", call_text("run", "?user=user-1", R"({"endpoint_id":"fal-ai/flux","input":{}})"));
  EXPECT_EQ(run["body"]["balance"], 1);
  const Json broke = answer("credits_call", call_text("run", "", R"({"endpoint_id":"fal-ai/flux","input":{}})"));
  EXPECT_EQ(broke["status"], 402);
  EXPECT_EQ(broke["body"]["code"], "no_credits");
  EXPECT_EQ(fake().state()["credits"]["balance"], 900);

  const std::string id = run["body"]["id"];
  EXPECT_EQ(answer("credits_call", call_text("poll", "?id=" + id))["body"]["status"], "COMPLETED");
  EXPECT_TRUE(answer("credits_call", call_text("result", "?id=" + id))["body"]["result"].contains("images"));

  // Another user's run is not found for this one.
  sign_in("user-1", "a");
  EXPECT_EQ(answer("credits_call", call_text("poll", "?id=" + id))["status"], 404);
  EXPECT_EQ(answer("credits_call", call_text("status", "?claim=INVUSER2"))["body"]["claim"],
            (Json{{"ok", true}, {"message", "Invite applied."}}));
}

TEST(CreditsCallBody, KeepsThePagesMemberOrderOnBothTransportsReading) {
  SchemeRequest request;
  request.method = "POST";
  request.body = R"({"op":"run","body":{"b":1,"a":{"d":[{"z":0,"y":1}],"c":null}},"query":""})";
  auto call = command_call_from("credits_call", request);
  ASSERT_TRUE(call);
  EXPECT_EQ(to_json_text(call->ordered_member("body")), R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":null}})");
  EXPECT_TRUE(call->ordered_member("missing").is_null());

  // A call built in process has no text to read: its decoded members serve.
  CommandCall built;
  built.payload = Json{{"body", {{"a", 1}}}};
  EXPECT_EQ(to_json_text(built.ordered_member("body")), R"({"a":1})");
}

}  // namespace
}  // namespace talvo::testing
