#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "account/onboarding.hpp"
#include "account_fixture.hpp"
#include "fixed_now.hpp"

namespace talvo::testing {
namespace {

TEST(OnboardingRecord, ReadsAndWritesItsJsonForm) {
  EXPECT_EQ(onboarding_to_json({true, {"video", "images"}}), R"({"done":true,"interests":["video","images"]})");
  EXPECT_EQ(onboarding_to_json({false, {}}), R"({"done":false,"interests":[]})");
  struct Case {
    const char* text;
    std::optional<Onboarding> record;
  };
  const Case cases[] = {
      {R"({"done":true})", Onboarding{true, {}}},
      {R"({"done":false,"interests":["3d"],"extra":1})", Onboarding{false, {"3d"}}},
      {R"({"done":true,"interests":["video","video"]})", Onboarding{true, {"video", "video"}}},
      {R"({"interests":["video"]})", std::nullopt},
      {R"({"done":"yes"})", std::nullopt},
      {R"({"done":false,"interests":null})", std::nullopt},
      {R"({"done":false,"interests":[1]})", std::nullopt},
      {R"({"done":true,"done":false})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(["video"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto record = onboarding_from_text(c.text);
    EXPECT_EQ(record ? std::optional<Onboarding>(*record) : std::nullopt, c.record) << c.text;
  }
}

class OnboardingTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    put_setting("api:live", "1");
  }
};

TEST_F(OnboardingTest, FetchMeReadsTheServiceCopyOrNone) {
  const Session session = sample_session(kNow + 3600);
  struct Case {
    FakeReply reply;
    std::optional<Onboarding> record;
  };
  const Case cases[] = {
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":{"done":true,"interests":["a","b"]},"x":1})")),
       Onboarding{true, {"a", "b"}}},
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":{"done":false}})")), Onboarding{false, {}}},
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":{"interests":["a"]}})")), std::nullopt},
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":null})")), std::nullopt},
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":["a"]})")), std::nullopt},
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":{"done":1}})")), std::nullopt},
      {FakeReply::to("me").with_body(Json::parse(R"({"onboarding":{"done":true,"interests":[3]}})")), std::nullopt},
      {FakeReply::to("me").with_body(Json::object()), std::nullopt},
      {FakeReply::to("me").with_status(299).with_raw("not json"), std::nullopt},
  };
  for (const auto& c : cases) {
    fake().queue(c.reply);
    auto record = fetch_me(state(), session, ServiceMode::Live);
    ASSERT_TRUE(record) << record.error().display_text();
    EXPECT_EQ(*record, c.record);
  }
  auto sent = fake().requests_to("me");
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-a");

  const std::pair<FakeReply, std::string> failures[] = {
      {FakeReply::to("me").with_status(300).with_body(Json::object()), "The request failed."},
      {FakeReply::to("me").with_status(401).with_body(Json{{"error", "Bad token."}}), "unauthorized: Bad token."},
      {FakeReply::to("me").with_status(401), "unauthorized: The request failed."},
      {FakeReply::to("me").with_status(500).with_body(Json{{"error", ""}}), ""},
      {FakeReply::to("me").with_status(404).with_raw("nope"), "The request failed."},
      {FakeReply::to("me").with_drop("before-headers"),
       "Talvo can't reach its servers. Check your connection and try again."},
  };
  for (const auto& [reply, text] : failures) {
    fake().queue(reply);
    auto record = fetch_me(state(), session, ServiceMode::Live);
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error().display_text(), text);
  }

  fake().clear_requests();
  EXPECT_EQ(*fetch_me(state(), session, ServiceMode::Preview), std::nullopt);
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(OnboardingTest, CompletingStoresTheRecordAndPushesItInLiveMode) {
  ASSERT_TRUE(save_session(state(), sample_session(INT64_MAX), ServiceMode::Live));
  ASSERT_TRUE(complete_onboarding(state(), {"video", "video"}));
  EXPECT_EQ(setting("onboarding:user-1"), R"({"done":true,"interests":["video","video"]})");
  auto pushed = fake().requests_to("me");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].method, "PUT");
  EXPECT_EQ(pushed[0].header("authorization"), "Bearer access-a");
  EXPECT_EQ(pushed[0].body, R"({"onboarding":{"interests":["video","video"]}})");

  // A failed push changes nothing for the device.
  for (const auto& reply : {FakeReply::to("me").with_drop("before-headers"),
                            FakeReply::to("me").with_status(500).with_body(Json{{"error", "Down."}})}) {
    fake().queue(reply);
    ASSERT_TRUE(complete_onboarding(state(), {}));
    EXPECT_EQ(setting("onboarding:user-1"), R"({"done":true,"interests":[]})");
  }
  EXPECT_EQ(*load_onboarding(state(), "user-1"), (Onboarding{true, {}}));
}

TEST_F(OnboardingTest, PreviewStoresTheRecordWithoutARequest) {
  exec("DELETE FROM settings");
  fake().set_state(Json{{"methods", Json::array()}});
  ASSERT_TRUE(save_session(state(), sample_session(1), ServiceMode::Preview));
  ASSERT_TRUE(complete_onboarding(state(), {"images"}));
  EXPECT_EQ(setting("onboarding:user-1"), R"({"done":true,"interests":["images"]})");
  EXPECT_TRUE(fake().requests_to("me").empty());
}

TEST_F(OnboardingTest, WithoutASessionNothingIsWrittenOrSent) {
  auto result = complete_onboarding(state(), {"video"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display_text(), "Please sign in again.");
  EXPECT_EQ(setting("onboarding:user-1"), std::nullopt);
  EXPECT_TRUE(fake().requests().empty());
}

}  // namespace
}  // namespace talvo::testing
