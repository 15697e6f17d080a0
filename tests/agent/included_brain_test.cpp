#include <gtest/gtest.h>

#include "agent/agent_test_support.hpp"
#include "agent/included_brain.hpp"

namespace talvo::testing {
namespace {

class IncludedBrainTest : public AgentCommandTest {
 protected:
  Json complete(const std::string& payload = R"({"system":"S","prompt":"P","images":null})") {
    return answer("brain_complete", payload);
  }
  Json status() { return answer("brain_status"); }
  std::optional<Json> row(const std::string& user_id = "user-1") {
    auto value = cache_value("api:brain:" + user_id);
    if (!value) return std::nullopt;
    return Json::parse(*value);
  }
  void put_row(const Json& brain, const Json& until, const std::string& user_id = "user-1") {
    put_cache("api:brain:" + user_id, to_json_text(Json{{"brain", brain}, {"until", until}}));
  }
  static Json brain(bool available, const std::string& label, const Json& reason, const Json& remaining,
                    const Json& resets_at = nullptr) {
    return Json{{"available", available},
                {"label", label},
                {"reason", reason},
                {"remaining", remaining},
                {"resets_at", resets_at}};
  }
  std::size_t brain_requests(const std::string& method) {
    std::size_t n = 0;
    for (const auto& request : fake().requests_to("brain")) n += request.method == method;
    return n;
  }
};

TEST_F(IncludedBrainTest, SendsImagesOnlyWhenThereAreSome) {
  sign_in();
  complete(R"({"system":"S","prompt":"P","images":null})");
  complete(R"({"system":"S","prompt":"P","images":[]})");
  complete(R"({"system":"S","prompt":"P"})");
  complete(R"({"prompt":"P","images":["data:image/png;base64,AA=="],"system":"S"})");
  const auto sent = fake().requests_to("brain");
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i].body, R"({"system":"S","prompt":"P"})");
  EXPECT_EQ(sent[3].body, R"({"system":"S","prompt":"P","images":["data:image/png;base64,AA=="]})");
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-a");
}

TEST_F(IncludedBrainTest, AnswersTheTextUnchangedWithTheReplyLabel) {
  sign_in();
  fake().queue(
      FakeReply::to("brain").with_body(Json{{"text", "  Hello \n"}, {"label", "Talvo Pro"}, {"remaining", 7}}));
  EXPECT_EQ(answer_text("brain_complete", R"({"system":"S","prompt":"P"})"),
            R"({"ok":true,"text":"  Hello \n","label":"Talvo Pro"})");
  EXPECT_EQ(row()->at("brain"), brain(true, "Talvo Pro", nullptr, 7));
  EXPECT_EQ(row()->at("until"), now_ + 60);
}

struct FailureCase {
  const char* name;
  int status;
  const char* body;  // JSON, or text that is not JSON
  const char* retry_after;
  const char* answer;
  const char* row_reason;  // the reason stored, or nullptr for no row
};

TEST_F(IncludedBrainTest, ClassifiesFailuresByCodeThenStatus) {
  const FailureCase cases[] = {
      {"429 bare", 429, "{}", nullptr,
       R"({"ok":false,"code":"busy","error":"The included agent didn't answer.","resetsAt":null,"retryAfter":3})",
       nullptr},
      {"429 Retry-After", 429, "{}", "20",
       R"({"ok":false,"code":"busy","error":"The included agent didn't answer.","resetsAt":null,"retryAfter":20})",
       nullptr},
      {"429 Retry-After date", 429, R"({"error":"Slow down."})", "Wed, 21 Oct 2026 07:28:00 GMT",
       R"({"ok":false,"code":"busy","error":"Slow down.","resetsAt":null,"retryAfter":3})", nullptr},
      {"413", 413, R"({"error":"Too much."})", nullptr,
       R"({"ok":false,"code":"too_long","error":"Too much.","resetsAt":null,"retryAfter":null})", nullptr},
      {"503", 503, R"({"error":"Down for a bit."})", nullptr,
       R"({"ok":false,"code":"unavailable","error":"The included agent is paused right now.","resetsAt":null,"retryAfter":null})",
       "unavailable"},
      {"500 with error", 500, R"({"error":"Something broke."})", nullptr,
       R"({"ok":false,"code":"other","error":"Something broke.","resetsAt":null,"retryAfter":null})", nullptr},
      {"500 empty error", 500, R"({"error":""})", nullptr,
       R"({"ok":false,"code":"other","error":"","resetsAt":null,"retryAfter":null})", nullptr},
      {"500 html", 500, "<html>oops</html>", nullptr,
       R"({"ok":false,"code":"other","error":"The included agent didn't answer.","resetsAt":null,"retryAfter":null})",
       nullptr},
      {"code busy on 400", 400, R"({"code":"busy","error":"Wait."})", "7",
       R"({"ok":false,"code":"busy","error":"Wait.","resetsAt":null,"retryAfter":7})", nullptr},
      {"code too_long", 400, R"({"code":"too_long","error":"Shorter."})", nullptr,
       R"({"ok":false,"code":"too_long","error":"Shorter.","resetsAt":null,"retryAfter":null})", nullptr},
      {"code daily_limit", 403, R"({"code":"daily_limit","error":"Used up.","resets_at":"soon"})", nullptr,
       R"({"ok":false,"code":"daily_limit","error":"Today's included agent requests are used up.","resetsAt":"soon","retryAfter":null})",
       "daily_limit"},
      {"code daily_limit without time", 429, R"({"code":"daily_limit","resets_at":5})", nullptr,
       R"({"ok":false,"code":"daily_limit","error":"Today's included agent requests are used up.","resetsAt":null,"retryAfter":null})",
       "daily_limit"},
      {"code unavailable", 500, R"({"code":"unavailable","error":"x"})", nullptr,
       R"({"ok":false,"code":"unavailable","error":"The included agent is paused right now.","resetsAt":null,"retryAfter":null})",
       "unavailable"},
      {"unknown code wins over 503", 503, R"({"code":"nope","error":"Odd."})", nullptr,
       R"({"ok":false,"code":"other","error":"Odd.","resetsAt":null,"retryAfter":null})", nullptr},
      {"code not a string", 429, R"({"code":5,"error":7})", nullptr,
       R"({"ok":false,"code":"busy","error":"The included agent didn't answer.","resetsAt":null,"retryAfter":3})",
       nullptr},
  };
  sign_in();
  for (const auto& c : cases) {
    exec("DELETE FROM cache");
    FakeReply reply = FakeReply::to("brain").with_status(c.status);
    const Json body = Json::parse(c.body, nullptr, false);
    if (body.is_discarded())
      reply.with_raw(c.body);
    else
      reply.with_body(body);
    if (c.retry_after) reply.with_header("Retry-After", c.retry_after);
    fake().queue(reply);
    EXPECT_EQ(answer_text("brain_complete", R"({"system":"S","prompt":"P"})"), c.answer) << c.name;
    auto stored = row();
    if (c.row_reason == nullptr) {
      EXPECT_EQ(stored, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(stored) << c.name;
      EXPECT_EQ(stored->at("brain")["reason"], c.row_reason) << c.name;
      EXPECT_EQ(stored->at("brain")["available"], false) << c.name;
    }
  }
}

TEST_F(IncludedBrainTest, DailyLimitLastsUntilTheResetWithinADayElseMidnight) {
  sign_in();
  const std::int64_t midnight = next_utc_midnight(now_);
  struct Case {
    std::string resets_at;
    std::int64_t until;
  } cases[] = {
      {rfc3339(now_ + 7200), now_ + 7200},
      {rfc3339(now_ + 86400), now_ + 86400},
      {rfc3339(now_ + 30 * 3600), midnight},
      {rfc3339(now_ - 60), midnight},
      {rfc3339(now_), midnight},
      {"tomorrow", midnight},
  };
  for (const auto& c : cases) {
    fake().queue(FakeReply::to("brain").with_status(429).with_body(
        Json{{"code", "daily_limit"}, {"error", "x"}, {"resets_at", c.resets_at}}));
    const Json reply = complete();
    EXPECT_EQ(reply["resetsAt"], c.resets_at);
    const auto stored = row();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("brain"), brain(false, "Included agent", "daily_limit", 0, c.resets_at)) << c.resets_at;
    EXPECT_EQ(stored->at("until"), c.until) << c.resets_at;
  }

  // remaining 0 on a success: the answer stands, and the row waits for midnight.
  exec("DELETE FROM cache");
  fake().queue(FakeReply::to("brain").with_body(Json{{"text", "ok"}, {"remaining", 0}}));
  EXPECT_EQ(answer_text("brain_complete", R"({"system":"S","prompt":"P"})"),
            R"({"ok":true,"text":"ok","label":"Included agent"})");
  EXPECT_EQ(
      cache_value("api:brain:user-1"),
      R"({"brain":{"available":false,"label":"Included agent","reason":"daily_limit","remaining":0,"resets_at":null},"until":)" +
          std::to_string(midnight) + "}");
}

TEST_F(IncludedBrainTest, ReadsRfc3339Times) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_rfc3339("2026-12-13t20:00:00.123456+02:00"), parse_rfc3339("2026-12-13T18:00:00Z"));
  EXPECT_EQ(parse_rfc3339("2026-12-13 18:00:00-01:30"), parse_rfc3339("2026-12-13T19:30:00z"));
  for (const char* bad : {"2026-02-30T00:00:00Z", "2026-12-13T24:00:00Z", "2026-12-13T18:00:00", "2026-12-13",
                          "2026-12-13T18:00:00.Z", "2026-12-13T18:00:00+0200", "2026-12-13T18:00:00Z ", "x"}) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
}

TEST_F(IncludedBrainTest, BlankTextIsAnEmptyAnswerAfterTheRowIsWritten) {
  sign_in();
  for (const char* text : {"", " \n\t", "\xE3\x80\x80\xC2\xA0"}) {
    exec("DELETE FROM cache");
    fake().queue(FakeReply::to("brain").with_body(Json{{"text", text}, {"remaining", 5}}));
    EXPECT_EQ(complete(),
              Json::parse(R"({"ok":false,"code":"other","error":"The included agent returned an empty answer.",)"
                          R"("resetsAt":null,"retryAfter":null})"));
    EXPECT_EQ(row()->at("brain"), brain(true, "Included agent", nullptr, 5));
  }
  fake().queue(FakeReply::to("brain").with_body(Json{{"text", 5}}));
  EXPECT_EQ(complete()["error"], "The included agent returned an empty answer.");
}

TEST_F(IncludedBrainTest, RefreshesOnceAfterA401) {
  sign_in();
  fake().queue(FakeReply::to("brain").with_status(401).with_body(Json{{"error", "unauthorized"}}));
  EXPECT_EQ(complete()["ok"], true);
  auto sent = fake().requests_to("brain");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-a");
  EXPECT_NE(sent[1].header("authorization"), "Bearer access-a");
  EXPECT_EQ(fake().requests_to("auth/token").size(), 1u);

  // A second 401 is classified like any other status.
  fake().clear_requests();
  fake().queue(FakeReply::to("brain").with_status(401).with_body(Json{{"error", "Not you."}}).with_times(2));
  EXPECT_EQ(complete(),
            Json::parse(R"({"ok":false,"code":"other","error":"Not you.","resetsAt":null,"retryAfter":null})"));
  EXPECT_EQ(fake().requests_to("brain").size(), 2u);
  EXPECT_EQ(fake().requests_to("auth/token").size(), 1u);

  // A refused refresh signs the user out.
  fake().clear_requests();
  fake().queue(FakeReply::to("brain").with_status(401));
  fake().queue(FakeReply::to("auth/token").with_status(401).with_body(Json{{"error", "unauthorized"}}));
  EXPECT_EQ(complete()["error"], "Please sign in again.");
  EXPECT_EQ(*vault_read_chunked(kSessionVaultName), std::nullopt);
  EXPECT_EQ(brain_requests("POST"), 1u);
}

TEST_F(IncludedBrainTest, RequestFailuresAreAnswersNotRejections) {
  sign_in();
  fake().queue(FakeReply::to("brain").with_drop("before-headers"));
  EXPECT_EQ(complete()["error"], "Talvo can't reach its servers. Check your connection and try again.");
  EXPECT_EQ(row(), std::nullopt);

  fake().queue(FakeReply::to("brain").with_status(401));
  fake().queue(FakeReply::to("auth/token").with_status(500).with_body(Json{{"error", "Token store is down."}}));
  EXPECT_EQ(complete()["error"], "Token store is down.");
  EXPECT_TRUE(*vault_read_chunked(kSessionVaultName)) << "only a refused refresh signs out";
}

TEST_F(IncludedBrainTest, CompletionKeepsTheCachedLabelInTheRow) {
  sign_in();
  put_row(brain(true, "Label A", nullptr, 9), now_ - 1);
  fake().queue(FakeReply::to("brain").with_body(Json{{"text", "hi"}, {"label", "Label B"}, {"remaining", 8}}));
  const Json reply = complete();
  EXPECT_EQ(reply["label"], "Label B");
  EXPECT_EQ(row()->at("brain"), brain(true, "Label A", nullptr, 8));

  // A paused failure keeps the cached label too.
  fake().queue(FakeReply::to("brain").with_status(503));
  complete();
  EXPECT_EQ(row()->at("brain"), brain(false, "Label A", "unavailable", nullptr));
  EXPECT_EQ(row()->at("until"), now_ + 300);
}

TEST_F(IncludedBrainTest, StatusAnswersAFreshRowWithoutARequest) {
  sign_in();
  const Json first = status();
  EXPECT_EQ(first, brain(true, "Included agent", nullptr, 100));
  EXPECT_EQ(row()->at("until"), now_ + 60);
  now_ += 59;
  EXPECT_EQ(status(), first);
  EXPECT_EQ(brain_requests("GET"), 1u);
  now_ += 1;
  status();
  EXPECT_EQ(brain_requests("GET"), 2u);
}

TEST_F(IncludedBrainTest, StatusFromRepliesAndFailures) {
  struct Case {
    const char* name;
    int status;
    Json body;
    Json answer;
    std::int64_t lifetime;
  };
  const Case cases[] = {
      {"remaining 5", 200, Json{{"remaining", 5}}, brain(true, "Included agent", nullptr, 5), 60},
      {"remaining 5, not available", 200, Json{{"remaining", 5}, {"available", false}},
       brain(false, "Included agent", "unavailable", 5), 300},
      {"available true does not lift 0", 200, Json{{"remaining", 0}, {"available", true}, {"resets_at", ""}},
       brain(false, "Included agent", "daily_limit", 0), 0},
      {"odd members", 200, Json{{"remaining", -1}, {"available", "no"}, {"label", ""}, {"resets_at", "later"}},
       brain(true, "Included agent", nullptr, nullptr, "later"), 60},
      {"fraction", 200, Json{{"remaining", 2.5}, {"label", "Pro"}}, brain(true, "Pro", nullptr, nullptr), 60},
      {"capped", 200, Json{{"remaining", 99999999999LL}}, brain(true, "Included agent", nullptr, 4294967295LL), 60},
      {"paused", 503, Json::object(), brain(false, "Included agent", "unavailable", nullptr), 300},
      {"daily limit", 429, Json{{"code", "daily_limit"}}, brain(false, "Included agent", "daily_limit", 0), 0},
      {"other error", 500, Json{{"error", "Boom."}}, brain(false, "Included agent", "unavailable", nullptr), 60},
      {"busy", 429, Json::object(), brain(false, "Included agent", "unavailable", nullptr), 60},
  };
  sign_in();
  for (const auto& c : cases) {
    exec("DELETE FROM cache");
    fake().queue(FakeReply::to("brain").with_method("GET").with_status(c.status).with_body(c.body));
    EXPECT_EQ(status(), c.answer) << c.name;
    const auto stored = row();
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->at("brain"), c.answer) << c.name;
    const std::int64_t until = c.lifetime == 0 ? next_utc_midnight(now_) : now_ + c.lifetime;
    EXPECT_EQ(stored->at("until"), until) << c.name;
  }
}

TEST_F(IncludedBrainTest, StatusKeepsAStaleRowsName) {
  sign_in();
  put_row(brain(true, "Studio agent", nullptr, 3), now_);
  fake().queue(FakeReply::to("brain").with_method("GET").with_body(Json{{"remaining", 100}}));
  EXPECT_EQ(status(), brain(true, "Studio agent", nullptr, 100));
  exec("DELETE FROM cache");
  put_row(brain(true, "Studio agent", nullptr, 3), now_ - 5);
  fake().queue(FakeReply::to("brain").with_method("GET").with_status(500));
  EXPECT_EQ(status(), brain(false, "Studio agent", "unavailable", nullptr));
}

TEST_F(IncludedBrainTest, UnreadableRowsCountAsAbsentOrStale) {
  sign_in();
  struct Case {
    const char* name;
    std::string value;
    bool requests;
  } cases[] = {
      {"fresh", to_json_text(Json{{"brain", brain(true, "X", nullptr, 1)}, {"until", now_ + 10}}), false},
      {"bad reason", to_json_text(Json{{"brain", brain(false, "X", "sleeping", 1)}, {"until", now_ + 10}}), true},
      {"remaining too big",
       to_json_text(Json{{"brain", brain(true, "X", nullptr, 4294967296LL)}, {"until", now_ + 10}}), true},
      {"missing member",
       R"({"brain":{"available":true,"label":"X","reason":null,"remaining":1},"until":)" + std::to_string(now_ + 10) +
           "}",
       true},
      {"until not an integer", to_json_text(Json{{"brain", brain(true, "X", nullptr, 1)}, {"until", 1e18}}), true},
      {"until missing", to_json_text(Json{{"brain", brain(true, "X", nullptr, 1)}}), true},
      {"not JSON", "{", true},
  };
  for (const auto& c : cases) {
    put_cache("api:brain:user-1", c.value);
    fake().clear_requests();
    status();
    EXPECT_EQ(brain_requests("GET"), c.requests ? 1u : 0u) << c.name;
  }
  // A stale row's label is kept; an unreadable row's is not.
  const auto without_label = FakeReply::to("brain").with_method("GET").with_body(Json{{"remaining", 1}});
  put_cache("api:brain:user-1", to_json_text(Json{{"brain", brain(true, "X", nullptr, 1)}, {"until", 1.5}}));
  fake().queue(without_label);
  EXPECT_EQ(status()["label"], "X");
  put_cache("api:brain:user-1", to_json_text(Json{{"brain", brain(true, "X", "sleeping", 1)}, {"until", 1}}));
  fake().queue(without_label);
  EXPECT_EQ(status()["label"], "Included agent");
}

TEST_F(IncludedBrainTest, OfflineAndSignedOutAnswersLeaveTheRowAlone) {
  const Json unavailable = brain(false, "Included agent", "unavailable", nullptr);
  EXPECT_EQ(status(), unavailable);
  EXPECT_EQ(complete()["error"], "Please sign in again.");

  sign_in();
  put_row(brain(true, "X", nullptr, 1), now_ - 10);
  preview_mode();
  exec("DELETE FROM settings WHERE key = 'api:live'");
  exec("DELETE FROM cache WHERE key = 'api:config'");
  EXPECT_EQ(answer_text("brain_status"),
            R"({"available":false,"label":"Included agent","reason":"offline","remaining":null,"resets_at":null})");
  EXPECT_EQ(
      answer_text("brain_complete", R"({"system":"S","prompt":"P","images":null})"),
      R"({"ok":false,"code":"unavailable","error":"The included agent needs Talvo's servers.","resetsAt":null,"retryAfter":null})");
  EXPECT_TRUE(fake().requests_to("brain").empty());
  EXPECT_EQ(row()->at("brain"), brain(true, "X", nullptr, 1));
}

TEST_F(IncludedBrainTest, ActsForTheSignedInUserOnly) {
  sign_in("user-2", "b");
  fake().set_state(Json{{"brain", {{"user-1", {{"remaining", 40}}}, {"user-2", {{"remaining", 0}}}}}});
  EXPECT_EQ(status(), brain(false, "Included agent", "daily_limit", 0));
  EXPECT_TRUE(row("user-2"));
  EXPECT_EQ(row("user-1"), std::nullopt);
  EXPECT_EQ(complete()["code"], "daily_limit");
  EXPECT_EQ(fake().state()["brain"]["user-1"]["remaining"], 40);
}

TEST_F(IncludedBrainTest, MalformedArgumentsAreRefusedBeforeAnyRequest) {
  sign_in();
  EXPECT_EQ(refusal("brain_complete", R"({"system":"S","prompt":"P","images":[1]})"),
            "invalid args `images` for command `brain_complete`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(refusal("brain_complete", R"({"prompt":"P"})"),
            "invalid args `system` for command `brain_complete`: command brain_complete missing required key system");
  EXPECT_TRUE(fake().requests().empty());
}

}  // namespace
}  // namespace talvo::testing
