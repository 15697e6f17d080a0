#include <gtest/gtest.h>
#include <sqlite3.h>

#include "account/session.hpp"
#include "platform/vault.hpp"
#include "support/fake_service.hpp"
#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

// onboarding_complete through the browser transport, with the real vault and the fake service.
class OnboardingCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vault_remove_chunked("talvo-session")); }
  void TearDown() override { (void)vault_remove_chunked("talvo-session"); }

  static Session session(std::string_view id) {
    return Session{"access-cmd", "refresh-cmd", INT64_MAX,
                   User{std::string(id), "ada@example.com", std::nullopt, std::nullopt}};
  }
  static void sql(const ServeProcess& app, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((app.data_dir() / "talvo.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  static std::optional<std::string> setting(const ServeProcess& app, const std::string& key) {
    sqlite3* db = nullptr;
    sqlite3_open((app.data_dir() / "talvo.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
};

TEST_F(OnboardingCommandTest, LiveRecordsOnTheDeviceAndAtTheService) {
  FakeService fake;
  ServeProcess app({{"config.json", fake.config_json()}});
  ASSERT_TRUE(vault_write_chunked("talvo-session", session_to_json(session("user-7"))));

  auto result = app.call("onboarding_complete", R"({"interests":["video","images"]})");
  EXPECT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(result.body, "null");
  EXPECT_EQ(setting(app, "onboarding:user-7"), R"({"done":true,"interests":["video","images"]})");
  EXPECT_EQ(setting(app, "api:live"), "1");
  auto pushed = fake.requests_to("me");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].method, "PUT");
  EXPECT_EQ(pushed[0].header("authorization"), "Bearer access-cmd");
  EXPECT_EQ(pushed[0].body, R"({"onboarding":{"interests":["video","images"]}})");
  EXPECT_EQ(fake.state()["onboarding"], Json::parse(R"({"done":true,"interests":["video","images"]})"));
}

TEST_F(OnboardingCommandTest, PreviewRecordsOnTheDeviceOnly) {
  FakeService fake;
  fake.set_state(Json{{"methods", Json::array()}});
  ServeProcess app({{"config.json", fake.config_json()}});
  auto none = app.call("onboarding_complete", R"({"interests":[]})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "Please sign in again.");

  sql(app, "INSERT INTO settings (key, value) VALUES ('preview:session', '" + session_to_json(session("p-1")) + "')");
  auto result = app.call("onboarding_complete", R"({"interests":[]})");
  EXPECT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(setting(app, "onboarding:p-1"), R"({"done":true,"interests":[]})");
  EXPECT_TRUE(fake.requests_to("me").empty());
  EXPECT_EQ(setting(app, "api:live"), std::nullopt);
}

TEST_F(OnboardingCommandTest, WithoutTheSecretServiceLiveModeFailsClosed) {
  FakeService fake;
  ServeProcess app({{"config.json", fake.config_json()}}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  auto result = app.call("onboarding_complete", R"({"interests":["video"]})");
  EXPECT_EQ(result.status, 400);
  EXPECT_TRUE(result.body.starts_with("keychain error: Couldn't access platform secure storage: ")) << result.body;
  EXPECT_EQ(setting(app, "onboarding:user-7"), std::nullopt);
  EXPECT_TRUE(fake.requests_to("me").empty());
}

}  // namespace
}  // namespace talvo::testing
