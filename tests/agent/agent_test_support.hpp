#pragma once
#include <ctime>
#include <memory>
#include <string>

#include "account/account_fixture.hpp"
#include "base/clock.hpp"
#include "app/command_table.hpp"
#include "base/dispatcher.hpp"

namespace talvo::testing {

// RFC 3339 text (UTC, "Z") of whole Unix seconds.
inline std::string rfc3339(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

inline std::int64_t next_utc_midnight(std::int64_t now) { return now - now % 86400 + 86400; }

// The agent commands through the dispatcher, with a real database, the real vault and the
// fake service, on a clock the test moves.
class AgentCommandTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    states_.manage(std::shared_ptr<AppState>(&state(), [](AppState*) {}));
    now_ = unix_now();
    clock_ = std::make_unique<ScopedClock>([this] { return now_; });
  }
  void TearDown() override {
    clock_.reset();
    AccountTest::TearDown();
  }

  // A stored session for the user whose tokens the fake knows.
  Session sign_in(const std::string& user_id = "user-1", const std::string& suffix = "a") {
    Session session = sample_session(INT64_MAX, suffix);
    session.user.id = user_id;
    EXPECT_TRUE(vault_write_chunked(kSessionVaultName, session_to_json(session)));
    Json tokens = fake().state()["tokens"];
    Json refresh_tokens = fake().state()["refreshTokens"];
    tokens[session.access_token] = user_id;
    refresh_tokens[session.refresh_token] = user_id;
    fake().set_state(Json{{"tokens", tokens}, {"refreshTokens", refresh_tokens}});
    return session;
  }
  void preview_mode() { fake().set_state(Json{{"methods", Json::array()}}); }

  CommandAnswer run(const std::string& command, const std::string& payload_text) {
    CommandCall call;
    call.name = command;
    call.payload = Json::parse(payload_text);
    call.payload_text = payload_text;
    return run_command(*find_command(command), call, states_);
  }
  // The JSON answer of a call that must not be refused.
  Json answer(const std::string& command, const std::string& payload_text = "{}") {
    auto result = run(command, payload_text);
    EXPECT_EQ(result.kind, CommandAnswer::Kind::Json) << command << ": " << result.body;
    return result.kind == CommandAnswer::Kind::Json ? Json::parse(result.body) : Json();
  }
  std::string answer_text(const std::string& command, const std::string& payload_text = "{}") {
    auto result = run(command, payload_text);
    EXPECT_EQ(result.kind, CommandAnswer::Kind::Json) << command << ": " << result.body;
    return result.body;
  }
  std::string refusal(const std::string& command, const std::string& payload_text) {
    auto result = run(command, payload_text);
    EXPECT_EQ(result.kind, CommandAnswer::Kind::Rejected) << command << ": " << result.body;
    return result.body;
  }

  std::optional<std::string> cache_value(const std::string& key) {
    auto lock = state().db.lock();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(lock.connection(), "SELECT value FROM cache WHERE key = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }
  void put_cache(const std::string& key, const std::string& value) {
    auto lock = state().db.lock();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(lock.connection(), "INSERT OR REPLACE INTO cache (key, value, fetched_at) VALUES (?1, ?2, 0)",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

  std::int64_t now_ = 0;

 private:
  StateManager states_;
  std::unique_ptr<ScopedClock> clock_;
};

}  // namespace talvo::testing
