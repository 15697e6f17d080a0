#pragma once
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "account/session.hpp"
#include "account/session_store.hpp"
#include "state/app_state.hpp"
#include "platform/vault.hpp"
#include "store/database.hpp"
#include "support/fake_service.hpp"
#include "support/suite_shared.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {

// A real database in a temporary folder, the shared HTTP client pointed at one fake service
// for the suite, and the real vault with no session in it.
class AccountTest : public SuiteShared<FakeService> {
 protected:
  static FakeService& fake() { return shared(); }

  void SetUp() override {
    fake().reset();
    state_.data_dir = dir_.path();
    state_.api_base = fake().url();
    state_.http_client = *HttpClient::build({});
    auto db = open_database(dir_.path());
    ASSERT_TRUE(db) << db.error().display_text();
    state_.db = std::move(*db);
    ASSERT_TRUE(vault_remove_chunked(kSessionVaultName));
  }
  void TearDown() override { (void)vault_remove_chunked(kSessionVaultName); }

  AppState& state() { return state_; }

  void exec(const std::string& sql) {
    auto lock = state_.db.lock();
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lock.connection(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
  }
  std::optional<std::string> setting(const std::string& key) {
    auto lock = state_.db.lock();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(lock.connection(), "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }
  void put_setting(const std::string& key, const std::string& value) {
    auto lock = state_.db.lock();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(lock.connection(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

  static Session sample_session(std::int64_t expires_at, std::string suffix = "a") {
    return Session{"access-" + suffix, "refresh-" + suffix, expires_at,
                   User{"user-1", "ada@example.com", std::string("Ada"), std::nullopt}};
  }
  // The sign-in reply the fake answers with for a token exchange.
  static Json session_reply(const std::string& suffix, std::optional<std::int64_t> expires_at) {
    Json reply = {{"user", {{"id", "user-1"}, {"email", "ada@example.com"}}},
                  {"access_token", "access-" + suffix},
                  {"refresh_token", "refresh-" + suffix}};
    if (expires_at) reply["expires_at"] = *expires_at;
    return reply;
  }

 private:
  TempDir dir_;
  AppState state_;
};

}  // namespace talvo::testing
