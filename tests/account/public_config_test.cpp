#include <gtest/gtest.h>

#include "account/public_config.hpp"
#include "account/service_mode.hpp"
#include "account_fixture.hpp"

namespace talvo::testing {
namespace {

const std::string kStoredGoogle =
    R"({"oauth_providers":["google"],"email_enabled":false,"terms_url":"t","privacy_url":"p"})";

class PublicConfigTest : public AccountTest {
 protected:
  // Puts the cache row in place as fetched the given number of seconds ago.
  void cache_row(const std::string& value, std::int64_t age) {
    exec("INSERT OR REPLACE INTO cache (key, value, fetched_at) VALUES ('api:config', '" + value +
         "', CAST(strftime('%s','now') AS INTEGER) - " + std::to_string(age) + ")");
  }
  std::optional<std::string> cached_value() {
    auto lock = state().db.lock();
    auto row = read_cache_entry(lock.connection(), "api:config", INT64_MAX);
    return row && *row ? std::optional<std::string>((*row)->value) : std::nullopt;
  }
};

TEST_F(PublicConfigTest, ReadsTheMethodsOfTheReplyAndCachesThem) {
  struct Case {
    Json reply;
    int status;
    PublicConfig config;
  };
  const PublicConfig builtin = default_public_config();
  const Case cases[] = {
      {Json{{"methods", {"email"}}}, 200, {{}, true, builtin.terms_url, builtin.privacy_url}},
      {Json{{"methods", {"google", "email", 7, "github", "google"}}, {"terms_url", ""}, {"privacy_url", "https://p"}},
       200,
       {{"google", "github", "google"}, true, "", "https://p"}},
      {Json{{"methods", {"Email"}}, {"terms_url", nullptr}, {"privacy_url", 3}},
       200,
       {{"Email"}, false, builtin.terms_url, builtin.privacy_url}},
      {Json{{"methods", Json::array()}}, 500, {{}, false, builtin.terms_url, builtin.privacy_url}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM cache");
    fake().queue(FakeReply::to("config").with_status(c.status).with_body(c.reply));
    auto config = public_config(state());
    ASSERT_TRUE(config) << c.reply.dump();
    EXPECT_EQ(*config, c.config) << c.reply.dump();
    std::string written;
    write_public_config(c.config, written);
    EXPECT_EQ(cached_value(), written);
  }
  auto sent = fake().requests_to("config");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
}

TEST_F(PublicConfigTest, ServesTheCacheByAgeAndTheStaleCopyWhenTheServiceFails) {
  cache_row(kStoredGoogle, 595);
  auto fresh = public_config(state());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->oauth_providers, std::vector<std::string>{"google"});
  EXPECT_TRUE(fake().requests().empty());

  cache_row(kStoredGoogle, -1000);  // stamped in the future counts as fresh
  EXPECT_TRUE(public_config(state()));
  EXPECT_TRUE(fake().requests().empty());

  cache_row(kStoredGoogle, 600);
  auto refetched = public_config(state());
  ASSERT_TRUE(refetched);
  EXPECT_EQ(refetched->oauth_providers, (std::vector<std::string>{"google"}));
  EXPECT_TRUE(refetched->email_enabled);  // the fake offers google and email
  EXPECT_EQ(fake().requests_to("config").size(), 1u);

  // Failures of every kind fall back to the row of any age, which keeps its time.
  const FakeReply failures[] = {
      FakeReply::to("config").with_drop("before-headers"),
      FakeReply::to("config").with_body(Json{{"methods", "email"}}),
      FakeReply::to("config").with_body(Json::object()),
      FakeReply::to("config").with_body(Json::array({"email"})),
      FakeReply::to("config").with_raw("<html>"),
  };
  for (const auto& failure : failures) {
    cache_row(kStoredGoogle, 3 * 86400);
    fake().queue(failure);
    auto stale = public_config(state());
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->email_enabled);
    auto lock = state().db.lock();
    EXPECT_FALSE((*read_cache_entry(lock.connection(), "api:config", 86400))->fresh);
  }

  // Offline with no row, or a row that does not read: none.
  for (const std::string& row :
       {std::string(), std::string(R"({"oauth_providers":[],"email_enabled":1,"terms_url":"t","privacy_url":"p"})"),
        std::string(R"({"oauth_providers":[],"email_enabled":true,"terms_url":"t"})")}) {
    exec("DELETE FROM cache");
    if (!row.empty()) cache_row(row, 10);
    fake().queue(FakeReply::to("config").with_drop("before-headers"));
    EXPECT_EQ(public_config(state()), std::nullopt) << row;
  }
}

TEST_F(PublicConfigTest, NoServiceMeansNoConfigurationAndNoRequest) {
  cache_row(kStoredGoogle, 1);
  state().api_base.clear();
  EXPECT_EQ(public_config(state()), std::nullopt);
  EXPECT_EQ(service_mode(state()), ServiceMode::Preview);
  put_setting("api:live", "1");
  EXPECT_EQ(service_mode(state()), ServiceMode::Preview);
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(PublicConfigTest, StoredTextIsReadStrictly) {
  EXPECT_TRUE(read_public_config(" " + kStoredGoogle + "\n"));
  EXPECT_TRUE(
      read_public_config(R"({"privacy_url":"p","x":null,"terms_url":"t","email_enabled":true,"oauth_providers":[]})"));
  for (const char* text :
       {"", "[]", R"({"oauth_providers":[1],"email_enabled":true,"terms_url":"t","privacy_url":"p"})",
        R"({"oauth_providers":[],"email_enabled":true,"terms_url":null,"privacy_url":"p"})",
        R"({"oauth_providers":[],"oauth_providers":[],"email_enabled":true,"terms_url":"t","privacy_url":"p"})",
        R"({"oauth_providers":[],"email_enabled":true,"terms_url":"t","privacy_url":"p"} 1)"}) {
    EXPECT_FALSE(read_public_config(text)) << text;
  }
}

class ServiceModeTest : public AccountTest {};

TEST_F(ServiceModeTest, TurnsLiveOnceASignInMethodIsOfferedAndStaysLive) {
  struct Case {
    Json methods;
    ServiceMode mode;
  };
  const Case cases[] = {
      {Json::array({"google"}), ServiceMode::Live},
      {Json::array({"email"}), ServiceMode::Live},
      {Json::array(), ServiceMode::Preview},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM settings; DELETE FROM cache;");
    fake().queue(FakeReply::to("config").with_body(Json{{"methods", c.methods}}));
    EXPECT_EQ(service_mode(state()), c.mode) << c.methods.dump();
    EXPECT_EQ(setting("api:live"), c.mode == ServiceMode::Live ? std::optional<std::string>("1") : std::nullopt);
  }
}

TEST_F(ServiceModeTest, OfflineIsPreviewUntilTheServiceOffersSignIn) {
  fake().set_default(FakeReply::to("config").with_drop("before-headers"));
  EXPECT_EQ(service_mode(state()), ServiceMode::Preview);
  for (const char* flag : {"true", " 1", "1 ", "0"}) {
    put_setting("api:live", flag);
    EXPECT_EQ(service_mode(state()), ServiceMode::Preview) << flag;
  }
  fake().reset();
  EXPECT_EQ(service_mode(state()), ServiceMode::Live);
  fake().set_default(FakeReply::to("config").with_drop("before-headers"));
  exec("DELETE FROM cache");
  fake().clear_requests();
  EXPECT_EQ(service_mode(state()), ServiceMode::Live);
  EXPECT_TRUE(fake().requests().empty());  // the flag alone decides now
}

}  // namespace
}  // namespace talvo::testing
