#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/service_mode.hpp"
#include "keys/key_commands.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The keyring daemon that owns this session's Secret Service name, or 0.
pid_t keyring_daemon() {
  // The reply reads "(uint32 1234,)".
  const std::string reply = command_output(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null");
  const std::string_view prefix = "(uint32 ";
  if (!reply.starts_with(prefix)) return 0;
  const auto pid = static_cast<pid_t>(std::stol(reply.substr(prefix.size())));
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.starts_with("gnome-keyring") ? pid : 0;
}

// The keyring failing under the key and session commands: locked, or its daemon gone in the
// middle of a write. Every call fails with the keychain's text, and the secret is kept
// nowhere else: not in a file of the data folder, not in the settings table.
class VaultFaultTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // An unlock prompt must fail at once instead of opening a window on the test display.
    ASSERT_EQ(
        shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
              "--method org.freedesktop.DBus.UpdateActivationEnvironment \"{'DISPLAY': '', 'WAYLAND_DISPLAY': ''}\""),
        0);
    fake().set_state(Json{{"methods", Json::array()}});  // preview: provider keys live in the vault
  }

  static int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  static void lock_keyring() {
    ASSERT_EQ(shell("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                    "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\""),
              0);
  }

  static std::string fail_text(const auto& result) { return result ? "<ok>" : result.error().display_text(); }

  // Kills the keyring daemon and starts a new one on the same keyring, unlocked.
  static void replace_keyring_daemon();

  void expect_kept_nowhere(const std::string& secret) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state().data_dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }
    auto lock = state().db.lock();
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lock.connection(), "SELECT count(*) FROM settings WHERE instr(value, ?1) > 0", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, secret.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
    sqlite3_finalize(stmt);
  }
};

constexpr std::string_view kKeychainError = "keychain error: ";

// Kills the keyring daemon and answers its pid once the bus has dropped its name (the process
// may linger unreaped), or 0 when none was running.
pid_t kill_keyring_daemon() {
  const pid_t daemon = keyring_daemon();
  if (daemon <= 0) return 0;
  ::kill(daemon, SIGKILL);
  // Gone once the bus has dropped its name (the process may linger unreaped).
  wait_until([&] { return keyring_daemon() != daemon; }, std::chrono::seconds(60));
  return daemon;
}

void VaultFaultTest::replace_keyring_daemon() {
  const pid_t first = kill_keyring_daemon();
  ASSERT_GT(first, 0);
  ASSERT_EQ(shell("printf talvo-test-keyring | gnome-keyring-daemon --unlock --components=secrets && "
                  "gdbus wait --session --timeout 60 org.freedesktop.secrets"),
            0);
  ASSERT_NE(keyring_daemon(), first);
}

TEST_F(VaultFaultTest, ALockedKeyringFailsKeyAndSessionCallsClosed) {
  ASSERT_EQ(fail_text(set_provider_key(state(), "fal", "fal-stored-key")), "<ok>");
  ASSERT_EQ(fail_text(save_session(state(), sample_session(INT64_MAX, "stored"), ServiceMode::Live)), "<ok>");
  lock_keyring();

  // An entry that is there but locked is a failure, never "no key" or "signed out".
  EXPECT_TRUE(fail_text(get_provider_key(state(), "fal")).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(list_provider_keys(state())).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(load_session(state(), ServiceMode::Live)).starts_with(kKeychainError));

  const std::string long_key = "fal-new-key-" + std::string(1500, 'k');
  EXPECT_TRUE(fail_text(set_provider_key(state(), "fal", long_key)).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(set_provider_key(state(), "xai", "xai-new-key")).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(save_session(state(), sample_session(INT64_MAX, "new-session"), ServiceMode::Live))
                  .starts_with(kKeychainError));
  expect_kept_nowhere("fal-new-key-");
  expect_kept_nowhere("xai-new-key");
  expect_kept_nowhere("access-new-session");
  expect_kept_nowhere("fal-stored-key");
}

// Stops the keyring daemon right after the first entry of a write has been stored.
class StoppingVault final : public VaultStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override { return system_vault().get(entry); }
  Result<void> set(std::string_view entry, std::string_view value) override {
    auto stored = system_vault().set(entry, value);
    if (stored && ++writes_ == 1) stop_daemon();
    return stored;
  }
  Result<void> remove(std::string_view entry) override { return system_vault().remove(entry); }
  pid_t stopped = 0;

 private:
  void stop_daemon() { stopped = kill_keyring_daemon(); }
  int writes_ = 0;
};

TEST_F(VaultFaultTest, ADaemonStoppedInTheMiddleOfAKeyWriteFailsItAndLaterCallsClosed) {
  StoppingVault vault;
  const std::string long_key = "fal-split-key-" + std::string(2500, 'k');  // three parts behind a count
  EXPECT_TRUE(fail_text(set_provider_key(state(), "fal", long_key, vault)).starts_with(kKeychainError));
  ASSERT_GT(vault.stopped, 0);

  // Whatever answers the bus now has lost the unlocked keyring: reads give no half-written key,
  // and writes of keys and sessions fail rather than land anywhere else.
  const auto read = get_provider_key(state(), "fal");
  EXPECT_TRUE(!read || !*read) << **read;
  EXPECT_TRUE(fail_text(set_provider_key(state(), "xai", "xai-after-stop")).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(save_session(state(), sample_session(INT64_MAX, "after-stop"), ServiceMode::Live))
                  .starts_with(kKeychainError));
  expect_kept_nowhere("fal-split-key-");
  expect_kept_nowhere("xai-after-stop");
  expect_kept_nowhere("access-after-stop");
}

// A keyring daemon that dies and is started again on the same keyring is used again by the
// next call, without a restart of the program.
TEST_F(VaultFaultTest, AKeyringStartedAgainIsUsedByTheNextCall) {
  ASSERT_EQ(fail_text(set_provider_key(state(), "fal", "fal-kept-key")), "<ok>");
  ASSERT_NO_FATAL_FAILURE(replace_keyring_daemon());

  const auto read = get_provider_key(state(), "fal");
  ASSERT_TRUE(read) << read.error().display_text();
  EXPECT_EQ(read->value_or("<none>"), "fal-kept-key");
  EXPECT_EQ(fail_text(set_provider_key(state(), "xai", "xai-after-restart")), "<ok>");
  const auto listed = list_provider_keys(state());
  ASSERT_TRUE(listed) << listed.error().display_text();
  EXPECT_EQ(*listed, (std::vector<std::string>{"fal", "xai"}));
}

// The daemon replaced between two writes: the first call after the change is a write, which
// the old daemon's session cannot carry, and it and every later write still land.
TEST_F(VaultFaultTest, AWriteIsTheFirstCallAfterTheKeyringIsReplaced) {
  ASSERT_EQ(fail_text(set_provider_key(state(), "fal", "fal-before-restart")), "<ok>");
  ASSERT_NO_FATAL_FAILURE(replace_keyring_daemon());

  EXPECT_EQ(fail_text(set_provider_key(state(), "xai", "xai-after-restart")), "<ok>");
  EXPECT_EQ(fail_text(set_provider_key(state(), "openai", "openai-after-restart")), "<ok>");
  EXPECT_EQ(fail_text(save_session(state(), sample_session(INT64_MAX, "after-restart"), ServiceMode::Live)), "<ok>");
  const auto read = get_provider_key(state(), "xai");
  ASSERT_TRUE(read) << read.error().display_text();
  EXPECT_EQ(read->value_or("<none>"), "xai-after-restart");
  const auto listed = list_provider_keys(state());
  ASSERT_TRUE(listed) << listed.error().display_text();
  EXPECT_EQ(*listed, (std::vector<std::string>{"fal", "openai", "xai"}));
}

// Signed in, a keyring that cannot give the stored session fails the key reads with its text
// instead of answering that there are no keys.
TEST_F(VaultFaultTest, SignedInALockedOrStoppedKeyringIsNotNoKeys) {
  put_setting(std::string(kLiveSettingKey), "1");
  ASSERT_EQ(fail_text(save_session(state(), sample_session(INT64_MAX, "live"), ServiceMode::Live)), "<ok>");
  lock_keyring();
  EXPECT_TRUE(fail_text(get_provider_key(state(), "fal")).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(list_provider_keys(state())).starts_with(kKeychainError));

  ASSERT_GT(kill_keyring_daemon(), 0);
  EXPECT_TRUE(fail_text(get_provider_key(state(), "fal")).starts_with(kKeychainError));
  EXPECT_TRUE(fail_text(list_provider_keys(state())).starts_with(kKeychainError));
}

}  // namespace
}  // namespace talvo::testing
