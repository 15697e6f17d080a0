#include <future>

#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "base/clock.hpp"
#include "state/key_cache.hpp"
#include "keys/key_commands.hpp"
#include "keys/key_scope.hpp"
#include "platform/vault_memory.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

// The key commands' work in live and preview mode against the fake service, with the session
// in the real vault and the provider keys in a vault in memory, so failures can be injected.
class KeyCommandsTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    clock_ = std::make_unique<ScopedSteadyClock>([this] { return now_; });
  }
  void TearDown() override {
    clock_.reset();
    AccountTest::TearDown();
  }

  void sign_in(const std::string& user_id) {
    Session session = sample_session(INT64_MAX);
    session.user.id = user_id;
    ASSERT_TRUE(vault_write_chunked(kSessionVaultName, session_to_json(session)));
  }
  void preview_mode() { fake().set_state(Json{{"methods", Json::array()}}); }
  std::size_t requests(std::string_view route) { return fake().requests_to(route).size(); }
  std::string fail_text(const Result<void>& result) { return result ? "<ok>" : result.error().display_text(); }

  MemoryVault vault_;
  KeyClock::time_point now_ = KeyClock::time_point(std::chrono::hours(1000));
  std::unique_ptr<ScopedSteadyClock> clock_;
};

TEST_F(KeyCommandsTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_key(" \t\n sk-1 \r"), "sk-1");
  EXPECT_EQ(trim_key("\xC2\xA0\xE3\x80\x80sk 2\xE2\x80\xA8"), "sk 2");  // no-break, ideographic, line separator
  EXPECT_EQ(trim_key("\xE2\x80\x8B"
                     "k"),
            "\xE2\x80\x8B"
            "k");  // a zero-width space is no white space
  EXPECT_EQ(trim_key("caf\xC3\xA9 "), "caf\xC3\xA9");
  EXPECT_EQ(trim_key(" \xC2\x85 "), "");
}

TEST_F(KeyCommandsTest, LiveWithoutSessionHasNoKeys) {
  EXPECT_EQ(*list_provider_keys(state(), vault_), std::vector<std::string>{});
  EXPECT_EQ(*get_provider_key(state(), "fal", vault_), std::nullopt);
  EXPECT_EQ(fail_text(set_provider_key(state(), "fal", "k", vault_)), "Sign in to use your provider keys.");
  EXPECT_EQ(fail_text(delete_provider_key(state(), "fal", vault_)), "Sign in to use your provider keys.");
  EXPECT_EQ(requests("keys"), 0u);
  EXPECT_EQ(requests("keys/fal"), 0u);
}

TEST_F(KeyCommandsTest, ASessionThatCannotBeRefreshedCountsAsNoSession) {
  Session session = sample_session(unix_now() + 10);
  ASSERT_TRUE(vault_write_chunked(kSessionVaultName, session_to_json(session)));
  fake().set_default(FakeReply::to("auth/token").with_drop("before-headers"));
  EXPECT_EQ(*list_provider_keys(state(), vault_), std::vector<std::string>{});
  EXPECT_EQ(*get_provider_key(state(), "fal", vault_), std::nullopt);
  EXPECT_EQ(requests("keys"), 0u);
  EXPECT_EQ(requests("keys/fal"), 0u);
}

TEST_F(KeyCommandsTest, ChecksArgumentsInOrder) {
  sign_in("user-1");
  EXPECT_EQ(fail_text(set_provider_key(state(), "nope", " \t", vault_)), "The key is empty.");
  for (const auto* id : {"FAL", " fal", "fal ", "", "openai/../keys"}) {
    EXPECT_EQ(fail_text(set_provider_key(state(), id, "k", vault_)), "Unknown provider.") << id;
    EXPECT_EQ(fail_text(delete_provider_key(state(), id, vault_)), "Unknown provider.") << id;
    auto got = get_provider_key(state(), id, vault_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display_text(), "Unknown provider.");
  }
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(KeyCommandsTest, MigrationUploadsOnlyWhatTheAccountLacks) {
  const std::string long_key(2500, 'f');
  ASSERT_TRUE(vault_write_chunked("openai", "sk-local", vault_));
  ASSERT_TRUE(vault_write_chunked("fal", long_key, vault_));
  fake().set_state(Json{{"keys", {{"openai", "sk-account"}}}});
  sign_in("user-1");

  auto listed = list_provider_keys(state(), vault_);
  ASSERT_TRUE(listed) << listed.error().display_text();
  EXPECT_EQ(*listed, (std::vector<std::string>{"fal", "openai"}));
  const auto puts = fake().requests_to("keys/fal");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].json, (Json{{"key", long_key}}));
  EXPECT_EQ(requests("keys/openai"), 0u);
  EXPECT_EQ(fake().state()["keys"]["openai"], "sk-account");
  EXPECT_TRUE(vault_.entries().empty()) << "both values and all parts leave the vault";

  fake().clear_requests();
  EXPECT_EQ(*get_provider_key(state(), "openai", vault_), "sk-account");
  EXPECT_EQ(requests("keys"), 0u) << "the migration ran once";
}

TEST_F(KeyCommandsTest, FailedMigrationKeepsWhatIsLeftAndRunsAgain) {
  ASSERT_TRUE(vault_write_chunked("fal", "fal-key", vault_));
  ASSERT_TRUE(vault_write_chunked("openai", "sk-key", vault_));
  sign_in("user-1");
  fake().queue(FakeReply::to("keys/openai")
                   .with_method("PUT")
                   .with_status(403)
                   .with_body({{"error", "Keys are off for your plan."}}));

  auto first = get_provider_key(state(), "fal", vault_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display_text(), "Keys are off for your plan.");
  EXPECT_EQ(fake().state()["keys"], (Json{{"fal", "fal-key"}}));
  EXPECT_EQ(vault_.entries(), (std::map<std::string, std::string>{{"openai", "sk-key"}}));

  fake().clear_requests();
  auto second = get_provider_key(state(), "openai", vault_);
  ASSERT_TRUE(second) << second.error().display_text();
  EXPECT_EQ(*second, "sk-key");
  EXPECT_EQ(requests("keys/fal"), 0u);
  EXPECT_TRUE(vault_.entries().empty());
}

TEST_F(KeyCommandsTest, MigrationStopsAtAVaultFailure) {
  ASSERT_TRUE(vault_write_chunked("google", "g-key", vault_));
  sign_in("user-1");
  vault_.fail_when([](MemoryVault::Op op, std::string_view entry) -> std::optional<AppError> {
    if (op == MemoryVault::Op::Remove && entry == "google") return vault_store_failure("locked");
    return std::nullopt;
  });
  auto listed = list_provider_keys(state(), vault_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display_text(), "keychain error: Platform secure storage failure: locked");
  vault_.fail_when(nullptr);
  fake().clear_requests();
  ASSERT_TRUE(list_provider_keys(state(), vault_));
  EXPECT_EQ(requests("keys/google"), 0u) << "the account already holds it now";
  EXPECT_TRUE(vault_.entries().empty());
}

TEST_F(KeyCommandsTest, ListingFiltersAndIsCachedFor599Seconds) {
  sign_in("user-1");
  fake().set_default(
      FakeReply::to("keys").with_method("GET").with_body({{"keys", Json::array({{{"provider", "openai"}},
                                                                                {{"provider", "fal"}},
                                                                                {{"provider", "fal"}},
                                                                                {{"provider", "example"}},
                                                                                {{"provider", 3}},
                                                                                Json::object(),
                                                                                "xai"})}}));
  EXPECT_EQ(*list_provider_keys(state(), vault_), (std::vector<std::string>{"fal", "openai"}));
  EXPECT_EQ(requests("keys"), 1u);
  now_ += std::chrono::milliseconds(599'900);
  EXPECT_EQ(*list_provider_keys(state(), vault_), (std::vector<std::string>{"fal", "openai"}));
  EXPECT_EQ(requests("keys"), 1u);
  now_ += std::chrono::milliseconds(100);
  fake().set_default(FakeReply::to("keys").with_method("GET").with_status(503).with_raw(""));
  auto stale = list_provider_keys(state(), vault_);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display_text(), "Talvo couldn't reach your keys. Try again.");
  fake().set_default(FakeReply::to("keys").with_method("GET").with_body(Json::object()));
  EXPECT_EQ(*list_provider_keys(state(), vault_), std::vector<std::string>{});
  EXPECT_EQ(requests("keys"), 3u);
}

TEST_F(KeyCommandsTest, KeyReadsAreCachedAndWritesDropTheList) {
  sign_in("user-1");
  EXPECT_EQ(*get_provider_key(state(), "xai", vault_), std::nullopt);  // 404
  now_ += std::chrono::seconds(599);
  EXPECT_EQ(*get_provider_key(state(), "xai", vault_), std::nullopt);
  EXPECT_EQ(requests("keys/xai"), 1u);
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(*get_provider_key(state(), "xai", vault_), std::nullopt);
  EXPECT_EQ(requests("keys/xai"), 2u);

  ASSERT_TRUE(list_provider_keys(state(), vault_));
  ASSERT_EQ(fail_text(set_provider_key(state(), "xai", "  xai-key\n", vault_)), "<ok>");
  EXPECT_EQ(fake().requests_to("keys/xai").back().json, (Json{{"key", "xai-key"}}));
  EXPECT_EQ(*get_provider_key(state(), "xai", vault_), "xai-key");
  EXPECT_EQ(requests("keys/xai"), 3u) << "the stored key is served from memory";
  EXPECT_EQ(*list_provider_keys(state(), vault_), std::vector<std::string>{"xai"});
  EXPECT_EQ(requests("keys"), 2u);

  ASSERT_EQ(fail_text(delete_provider_key(state(), "xai", vault_)), "<ok>");
  EXPECT_EQ(*get_provider_key(state(), "xai", vault_), std::nullopt);
  EXPECT_EQ(*list_provider_keys(state(), vault_), std::vector<std::string>{});
  EXPECT_EQ(requests("keys"), 3u);
}

TEST_F(KeyCommandsTest, ASlowReadNeverReplacesANewerKey) {
  sign_in("user-1");
  ASSERT_TRUE(get_provider_key(state(), "xai", vault_));  // binds the cache and runs the migration check
  fake().set_state(Json{{"keys", {{"fal", "old-key"}}}});
  fake().queue(FakeReply::to("keys/fal").with_method("GET").with_gate("slow").with_body({{"key", "old-key"}}));
  fake().queue(FakeReply::to("keys").with_method("GET").with_gate("slow").with_body(
      {{"keys", Json::array({{{"provider", "openai"}}})}}));
  const auto reads_before = requests("keys/fal"), lists_before = requests("keys");
  auto slow_read = std::async(std::launch::async, [&] { return get_provider_key(state(), "fal", vault_); });
  auto slow_list = std::async(std::launch::async, [&] { return list_provider_keys(state(), vault_); });
  // Both reads are at the service, held there, when the key is written.
  const bool both_held = wait_until(
      [&] { return requests("keys/fal") > reads_before && requests("keys") > lists_before; }, std::chrono::seconds(60));
  if (!both_held) fake().release("slow");
  ASSERT_TRUE(both_held);
  const auto written = set_provider_key(state(), "fal", "new-key", vault_);
  fake().release("slow");
  ASSERT_EQ(fail_text(written), "<ok>");
  EXPECT_EQ(*slow_read.get(), "old-key") << "the slow read answers what it fetched";
  EXPECT_EQ(*slow_list.get(), std::vector<std::string>{"openai"});

  fake().clear_requests();
  EXPECT_EQ(*get_provider_key(state(), "fal", vault_), "new-key");
  EXPECT_EQ(requests("keys/fal"), 0u);
  EXPECT_EQ(*list_provider_keys(state(), vault_), std::vector<std::string>{"fal"});
  EXPECT_EQ(requests("keys"), 1u) << "the list fetched before the write was not kept";
}

TEST_F(KeyCommandsTest, ServiceRefusalsUseTheirTexts) {
  sign_in("user-1");
  struct Case {
    FakeReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {FakeReply::to("keys/openai").with_status(500).with_body({{"error", "Key store is down."}}),
       "Key store is down."},
      {FakeReply::to("keys/openai").with_status(500).with_body({{"error", ""}}), ""},
      {FakeReply::to("keys/openai").with_status(500).with_body({{"error", 5}}),
       "Talvo couldn't reach your keys. Try again."},
      {FakeReply::to("keys/openai").with_status(500).with_raw(""), "Talvo couldn't reach your keys. Try again."},
  };
  for (const auto& c : cases) {
    fake().queue(c.reply);
    auto got = get_provider_key(state(), "openai", vault_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display_text(), c.text);
  }
  fake().queue(FakeReply::to("keys/openai").with_method("DELETE").with_status(404));
  EXPECT_EQ(fail_text(delete_provider_key(state(), "openai", vault_)), "Talvo couldn't reach your keys. Try again.");
  fake().queue(
      FakeReply::to("keys/openai").with_method("PUT").with_status(402).with_body({{"error", "Upgrade first."}}));
  EXPECT_EQ(fail_text(set_provider_key(state(), "openai", "k", vault_)), "Upgrade first.");
  EXPECT_EQ(requests("keys/openai"), 6u) << "a refusal is remembered nowhere";
}

TEST_F(KeyCommandsTest, AnotherUserStartsFromAnEmptyCache) {
  fake().set_state(Json{{"keys", {{"fal", "ada-key"}}}});
  sign_in("user-1");
  EXPECT_EQ(*get_provider_key(state(), "fal", vault_), "ada-key");
  fake().set_state(Json{{"keys", {{"fal", "bob-key"}}}});
  sign_in("user-2");
  EXPECT_EQ(*get_provider_key(state(), "fal", vault_), "bob-key");
  EXPECT_EQ(requests("keys/fal"), 2u);

  reset_key_cache(state());
  std::lock_guard lock(state().key_cache.mutex);
  EXPECT_EQ(state().key_cache.cache.account, "");
  EXPECT_TRUE(state().key_cache.cache.keys.empty());
  EXPECT_FALSE(state().key_cache.cache.migrated);
}

TEST_F(KeyCommandsTest, PreviewKeepsKeysInTheVault) {
  preview_mode();
  ASSERT_EQ(fail_text(set_provider_key(state(), "xai", " x-key ", vault_)), "<ok>");
  ASSERT_EQ(fail_text(set_provider_key(state(), "fal", std::string(1001, 'k'), vault_)), "<ok>");
  EXPECT_EQ(vault_.entries().at("fal"), "talvo-parts:2");
  EXPECT_EQ(*list_provider_keys(state(), vault_), (std::vector<std::string>{"fal", "xai"}));
  EXPECT_EQ(*get_provider_key(state(), "xai", vault_), "x-key");
  ASSERT_TRUE(vault_.set("google", "talvo-parts:2"));  // counts a part that is not there
  ASSERT_TRUE(vault_.set("google#1", "g"));
  EXPECT_EQ(*list_provider_keys(state(), vault_), (std::vector<std::string>{"fal", "xai"}));
  ASSERT_EQ(fail_text(set_provider_key(state(), "fal", "short", vault_)), "<ok>");
  EXPECT_FALSE(vault_.entries().contains("fal#1"));
  ASSERT_EQ(fail_text(delete_provider_key(state(), "fal", vault_)), "<ok>");
  EXPECT_EQ(*get_provider_key(state(), "fal", vault_), std::nullopt);

  vault_.fail_when([](MemoryVault::Op, std::string_view entry) -> std::optional<AppError> {
    if (entry == "cartesia") return vault_unreachable("no session bus");
    return std::nullopt;
  });
  auto listed = list_provider_keys(state(), vault_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display_text(), "keychain error: Couldn't access platform secure storage: no session bus");
  EXPECT_TRUE(fake().requests_to("keys").empty());
  std::lock_guard lock(state().key_cache.mutex);
  EXPECT_EQ(state().key_cache.cache.account, "") << "preview never touches the cache";
}

}  // namespace
}  // namespace talvo::testing
