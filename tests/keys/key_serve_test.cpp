/*
 * Drives the key commands of a running app and checks where a key ends up: the vault, the fake
 * account service, or first one and then the other. With an empty methods list in the service's
 * state, keys stay in the vault and need no session. Without that setting, storing a key needs a
 * session and the key goes to the account. The vault is emptied before and after each test,
 * because its entries are real and would outlast the process.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "account/session.hpp"
#include "state/key_cache.hpp"
#include "platform/vault.hpp"
#include "support/fake_service.hpp"
#include "support/serve_process.hpp"
#include "support/secret_tool.hpp"

namespace talvo::testing {
namespace {

// The key commands through the browser transport, with the real vault and the fake service.
class KeyServeTest : public ::testing::Test {
 protected:
  void SetUp() override { clean_vault(); }
  void TearDown() override { clean_vault(); }
  // Also runs when the vault is already empty, so removing an entry that is not there has to count
  // as success.
  static void clean_vault() {
    for (auto id : KNOWN_PROVIDERS) ASSERT_TRUE(vault_remove_chunked(id));
    ASSERT_TRUE(vault_remove_chunked("talvo-session"));
  }
  // Writes the session straight into the vault entry, with no sign-in command. The apps are
  // already running when this is called, so they have to find it at their next key command. Its
  // access token is the one expected in the Bearer header below.
  static void sign_in(const std::string& user_id) {
    const Session session{"access-keys", "refresh-keys", INT64_MAX,
                          User{user_id, "ada@example.com", std::nullopt, std::nullopt}};
    ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(session)));
  }
};

TEST_F(KeyServeTest, PreviewKeysLiveInTheVaultInParts) {
  FakeService fake;
  fake.set_state(Json{{"methods", Json::array()}});
  ServeProcess app({{"config.json", fake.config_json()}});
  std::string long_key;
  // The alphabet repeats every 26 characters, so the 1000-character parts differ: the second
  // starts at 'm' (1000 % 26 is 12) and the third at 'y' (2000 % 26 is 24). Parts joined in the
  // wrong order would show.
  for (int i = 0; i < 2500; ++i) long_key += static_cast<char>('a' + i % 26);

  auto stored = app.call("set_provider_key", to_json_text(Json{{"provider", "fal"}, {"key", "  " + long_key + "\n"}}));
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.body, "null");
  // 2500 characters make parts of 1000, 1000 and 500, numbered from #1, and the provider's own
  // entry holds just their count. The spaces and the line break around the key are gone before it
  // is cut.
  EXPECT_EQ(secret_tool_lookup("fal"), "talvo-parts:3");
  EXPECT_EQ(secret_tool_lookup("fal#1"), long_key.substr(0, 1000));
  EXPECT_EQ(secret_tool_lookup("fal#3"), long_key.substr(2000));
  EXPECT_EQ(app.call("get_provider_key", R"({"provider":"fal"})").body, to_json_text(Json(long_key)));
  EXPECT_EQ(app.call("list_provider_keys").body, R"(["fal"])");

  // A key that fits one entry is stored as it is, and the parts of the longer key it replaces have
  // to go too.
  ASSERT_EQ(app.call("set_provider_key", R"({"provider":"fal","key":"short\"key"})").status, 200);
  EXPECT_EQ(secret_tool_lookup("fal"), "short\"key");
  for (const auto* part : {"fal#1", "fal#2", "fal#3"}) EXPECT_EQ(secret_tool_lookup(part), std::nullopt) << part;
  EXPECT_EQ(app.call("get_provider_key", R"({"provider":"fal"})").body, R"("short\"key")");

  ASSERT_EQ(app.call("delete_provider_key", R"({"provider":"fal"})").body, "null");
  EXPECT_EQ(secret_tool_lookup("fal"), std::nullopt);
  EXPECT_EQ(app.call("get_provider_key", R"({"provider":"fal"})").body, "null");
  EXPECT_EQ(app.call("list_provider_keys").body, "[]");

  const auto unknown = app.call("get_provider_key", R"({"provider":"Fal"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Unknown provider.");
  // Both values are wrong here: the blank key is reported, not the unknown provider.
  const auto empty = app.call("set_provider_key", R"({"provider":"nobody","key":" "})");
  EXPECT_EQ(empty.body, "The key is empty.");
  EXPECT_TRUE(fake.requests_to("keys").empty());
}

TEST_F(KeyServeTest, LiveKeysRoundTripThroughTheAccount) {
  FakeService fake;
  ServeProcess app({{"config.json", fake.config_json()}});
  // Signed out, reading answers as if there were no keys; storing one is refused.
  EXPECT_EQ(app.call("list_provider_keys").body, "[]");
  EXPECT_EQ(app.call("get_provider_key", R"({"provider":"openai"})").body, "null");
  EXPECT_EQ(app.call("set_provider_key", R"({"provider":"openai","key":"sk"})").body,
            "Sign in to use your provider keys.");

  sign_in("user-7");
  ASSERT_EQ(app.call("set_provider_key", R"({"provider":"openai","key":" sk-live "})").status, 200);
  const auto put = fake.requests_to("keys/openai");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_EQ(put[0].header("authorization"), "Bearer access-keys");
  EXPECT_EQ(put[0].json, (Json{{"key", "sk-live"}}));
  EXPECT_EQ(app.call("get_provider_key", R"({"provider":"openai"})").body, R"("sk-live")");
  EXPECT_EQ(app.call("list_provider_keys").body, R"(["openai"])");
  EXPECT_EQ(app.call("list_provider_keys").body, R"(["openai"])");
  EXPECT_EQ(fake.requests_to("keys").size(), 1u) << "the listing is served from memory";
  EXPECT_EQ(fake.requests_to("keys/openai").size(), 1u) << "the stored key is served from memory";
  EXPECT_EQ(secret_tool_lookup("openai"), std::nullopt) << "live keys never reach the vault";

  ASSERT_EQ(app.call("delete_provider_key", R"({"provider":"openai"})").body, "null");
  EXPECT_FALSE(fake.state()["keys"].contains("openai"));
  // The delete also drops the remembered listing, so this call asks the service again and the
  // count goes from 1 to 2.
  EXPECT_EQ(app.call("list_provider_keys").body, "[]");
  EXPECT_EQ(fake.requests_to("keys").size(), 2u);
}

TEST_F(KeyServeTest, SignInMovesVaultKeysIntoTheAccountOnce) {
  FakeService fake;
  // openai is in both places with different values, fal only in the vault. The account's value
  // wins: the device's openai key is removed without an upload.
  fake.set_state(Json{{"keys", {{"openai", "sk-account"}}}});
  ServeProcess app({{"config.json", fake.config_json()}});
  const std::string long_key(2500, 'q');
  ASSERT_TRUE(vault_write_chunked("openai", "sk-device"));
  ASSERT_TRUE(vault_write_chunked("fal", long_key));
  ASSERT_EQ(secret_tool_lookup("fal"), "talvo-parts:3");
  sign_in("user-7");

  // The first key command after the sign-in does the move before it answers.
  EXPECT_EQ(app.call("list_provider_keys").body, R"(["fal","openai"])");
  const auto uploads = fake.requests_to("keys/fal");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].json, (Json{{"key", long_key}}));
  EXPECT_TRUE(fake.requests_to("keys/openai").empty());
  EXPECT_EQ(fake.state()["keys"], (Json{{"openai", "sk-account"}, {"fal", long_key}}));
  for (const auto* entry : {"fal", "fal#1", "fal#2", "fal#3", "openai"}) {
    EXPECT_EQ(secret_tool_lookup(entry), std::nullopt) << entry;
  }
  EXPECT_EQ(app.call("get_provider_key", R"({"provider":"openai"})").body, R"("sk-account")");
  EXPECT_EQ(fake.requests_to("keys").size(), 2u) << "one listing for the move, one for the answer";
}

}  // namespace
}  // namespace talvo::testing
