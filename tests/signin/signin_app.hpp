#pragma once
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "platform/vault.hpp"
#include "support/fake_service.hpp"
#include "support/suite_shared.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {

// The program over the browser transport against one fake service per suite, with the real
// vault (no session in it) and a stand-in default browser: an xdg-open on PATH that records
// the address and loads it with curl, following the redirect to the sign-in listener. A load
// that fails leaves curl's message in failed-<pid>.txt.
class SignInAppTest : public SuiteShared<FakeService> {
 protected:
  static FakeService& fake() { return shared(); }

  void SetUp() override {
    // Without curl no sign-in here ever comes back, and each test would wait out its time-out.
    ASSERT_EQ(std::system("command -v curl >/dev/null 2>&1"), 0)
        << "curl is not installed (scripts/setup installs it): the stand-in browser loads pages with it";
    fake().reset();
    clear_vault();
    std::filesystem::create_directories(bin());
    std::ofstream script(bin() / "xdg-open");
    script << "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$1\" >> \"$dir/opened.txt\"\n"
              "{ curl -sS -L --noproxy '*' --max-time 30 -o \"$dir/page-$$.html\" \"$1\" >/dev/null "
              "2>\"$dir/curl-$$.txt\" ||\n"
              "  { printf 'curl %s: ' \"$1\"; cat \"$dir/curl-$$.txt\"; } > \"$dir/failed-$$.txt\"; } &\n";
    script.close();
    std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    app_.reset();
    clear_vault();
  }
  static void clear_vault() {
    ASSERT_TRUE(vault_remove_chunked("talvo-session"));
    ASSERT_TRUE(vault_remove_chunked(kPreviewServiceSessionVaultName));
  }

  std::filesystem::path bin() const { return scratch_.path() / "bin"; }

  // Starts the program; `api_url` null means the fake service.
  ServeProcess& start(std::optional<std::string> api_url = std::nullopt, std::map<std::string, std::string> env = {}) {
    const std::string config = to_json_text(Json{{"api_url", api_url.value_or(fake().url())}});
    env.try_emplace("PATH", bin().string() + ":" + std::getenv("PATH"));
    app_ = std::make_unique<ServeProcess>(std::map<std::string, std::string>{{"config.json", config}}, env);
    return *app_;
  }
  ServeProcess& app() { return *app_; }

  // The answer text of a command, with its status checked.
  std::string ok(const std::string& command, const std::string& json = "{}") {
    auto result = app().call(command, json);
    EXPECT_EQ(result.status, 200) << command << ": " << result.body;
    return result.body;
  }
  std::string refused(const std::string& command, const std::string& json = "{}") {
    auto result = app().call(command, json);
    EXPECT_EQ(result.status, 400) << command << ": " << result.body;
    return result.body;
  }

  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((app().data_dir() / "talvo.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::optional<std::string> value_of(const std::string& table, const std::string& key) {
    sqlite3* db = nullptr;
    sqlite3_open((app().data_dir() / "talvo.sqlite").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("SELECT value FROM " + table + " WHERE key = ?1").c_str(), -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  std::optional<std::string> setting(const std::string& key) { return value_of("settings", key); }
  void put_setting(const std::string& key, const std::string& value) {
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('" + key + "', '" + value + "')");
  }

  std::optional<Session> vault_session(std::string_view name = "talvo-session") {
    auto text = vault_read_chunked(name);
    EXPECT_TRUE(text) << text.error().display_text();
    if (!text || !*text) return std::nullopt;
    auto session = session_from_json(**text);
    return session ? std::optional<Session>(*session) : std::nullopt;
  }
  static Session stored_session(std::string id, std::string suffix = "s") {
    return Session{"access-" + suffix, "refresh-" + suffix, INT64_MAX,
                   User{std::move(id), "ada@example.com", std::string("Ada"), std::nullopt}};
  }

  // What the stand-in browser was sent to, and the pages it was shown.
  std::vector<std::string> opened() {
    std::ifstream in(bin() / "opened.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The first page shown in full; a load that failed ends the wait at once, with curl's message.
  std::string shown_page() {
    std::string page, failed;
    wait_until(
        [&] {
          for (const auto& entry : std::filesystem::directory_iterator(bin())) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("page-") && !name.starts_with("failed-")) continue;
            std::ifstream in(entry.path());
            std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
            if (name.starts_with("failed-")) {
              failed = text;
            } else if (text.ends_with("</html>")) {
              page = text;
              return true;
            }
          }
          return !failed.empty();
        },
        std::chrono::seconds(60));
    if (page.empty() && !failed.empty()) ADD_FAILURE() << "the stand-in browser could not load the page: " << failed;
    return page;
  }

 private:
  TempDir scratch_;
  std::unique_ptr<ServeProcess> app_;
};

}  // namespace talvo::testing
