#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/json_text.hpp"
#include "common/base64.hpp"
#include "ota/minisign_signer.hpp"
#include "platform/test_seams.hpp"
#include "support/file_text.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fake.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEndpoint = "/api/updates/linux/x86_64/0.7.9";
constexpr const char* kInstallerUrl = "https://downloads.talvo.test/talvo-0.8.0";

// The maker's update endpoint and its download host over https on 127.0.0.1. The endpoint's
// answer can be held until the test releases it; every request is logged.
class FakeUpdateService {
 public:
  FakeUpdateService() : tls_({"api.talvo.app", "downloads.talvo.test"}) {
    tls_.server().Get(kEndpoint, [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++checks_;
      arrived_.notify_all();
      released_.wait(lock, [this] { return !hold_; });
      res.status = check_status_;
      if (!check_body_.empty()) res.set_content(check_body_, "application/json");
    });
    tls_.server().Get("/talvo-0.8.0", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = installer_status_;
      res.set_content(installer_, "application/octet-stream");
    });
  }

  std::map<std::string, std::string> environment(const fs::path& temp) const {
    return {{"TALVO_TEST_CONNECT_TO", "api.talvo.app:443:127.0.0.1:" + std::to_string(tls_.port()) +
                                          ",downloads.talvo.test:443:127.0.0.1:" + std::to_string(tls_.port())},
            {"TALVO_TEST_CA_FILE", tls_.ca_file()},
            {"TALVO_TEST_UPDATE_PUBLIC_KEY", signer.public_key_base64()},
            {"TMPDIR", temp.string()}};
  }

  void answer(int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    check_status_ = status;
    check_body_ = std::move(body);
  }
  // Offers version 0.8.0 with these installer bytes and this signature file's text.
  void offer(std::string installer, const std::string& signature, std::string version = "0.8.0") {
    answer(200, Json{{"version", version}, {"notes", "A new installer."}, {"url", kInstallerUrl},
                     {"signature", encode_base64(signature)}}
                    .dump());
    std::lock_guard lock(mutex_);
    installer_ = std::move(installer);
  }
  void installer_status(int status) {
    std::lock_guard lock(mutex_);
    installer_status_ = status;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void wait_for_check() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return checks_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : tls_.requests()) out.push_back(r.host + r.path);
    return out;
  }

  MinisignSigner signer;

 private:
  TlsFake tls_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_, released_;
  int checks_ = 0;
  bool hold_ = false;
  int check_status_ = 204;
  std::string check_body_;
  int installer_status_ = 200;
  std::string installer_;
};

// A harmless stand-in for an installer: it records the arguments it was started with.
std::string recording_installer(const fs::path& marker) {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + ".tmp' && mv '" + marker.string() +
         ".tmp' '" + marker.string() + "'\n";
}

// Waits for a file the installer writes after this program has ended (it runs in a session of its own).
std::string wait_for_file(const fs::path& path) {
  wait_until([&] { return fs::exists(path); }, std::chrono::seconds(30));
  return slurp(path);
}

std::vector<fs::path> installer_folders(const fs::path& temp) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(temp)) {
    if (entry.path().filename().string().starts_with("talvo-installer-")) out.push_back(entry.path());
  }
  return out;
}

class InstallerUpdateServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!seams::kCompiledIn) GTEST_SKIP() << "needs a build with TALVO_TEST_SEAMS";
  }
  std::unique_ptr<ServeProcess> start() { return std::make_unique<ServeProcess>(std::map<std::string, std::string>{}, fake_.environment(temp_.path())); }
  static std::string phase(ServeProcess& app) { return app.call("startup_update_state").body; }
  // The start-up task has ended once the fake has seen its requests and the phase is idle
  // again (before the task begins the phase reads idle too).
  void wait_until_ended(ServeProcess& app, std::size_t requests) {
    wait_until([&] { return fake_.paths().size() >= requests && phase(app) == R"({"phase":"idle","version":null,"notes":null})"; },
               std::chrono::seconds(60));
  }
  fs::path marker() const { return temp_.path() / "installer-ran"; }

  TempDir temp_;
  FakeUpdateService fake_;
};

TEST_F(InstallerUpdateServeTest, StartUpStartsAVerifiedInstallerWithItsArgumentsAndExitsZero) {
  fake_.offer(recording_installer(marker()), fake_.signer.sign(recording_installer(marker())));
  fake_.hold();
  auto app = start();
  fake_.wait_for_check();
  EXPECT_EQ(phase(*app), R"({"phase":"busy","version":null,"notes":null})");
  fake_.release();
  const int status = app->wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto folders = installer_folders(temp_.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(wait_for_file(marker()), (folders[0] / "talvo-installer").string() + "\n--passive\n");
  EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fake_.paths(), (std::vector<std::string>{std::string("api.talvo.app") + kEndpoint,
                                                     "downloads.talvo.test/talvo-0.8.0"}));
}

TEST_F(InstallerUpdateServeTest, EveryStartUpFailureIsSilentAndLeavesNothingBehind) {
  const std::string installer = recording_installer(marker());
  const MinisignSigner stranger;
  struct Case {
    const char* name;
    std::function<void()> script;
    bool downloads;
  };
  const Case cases[] = {
      {"nothing published", [&] { fake_.answer(204); }, false},
      {"the endpoint fails", [&] { fake_.answer(500, "{}"); }, false},
      {"an answer that does not read", [&] { fake_.answer(200, R"({"version":"0.8.0"})"); }, false},
      {"the running version again", [&] { fake_.offer(installer, fake_.signer.sign(installer), "0.7.9"); }, false},
      {"a pre-release of the running version", [&] { fake_.offer(installer, fake_.signer.sign(installer), "0.7.9-rc.1"); }, false},
      {"an older version", [&] { fake_.offer(installer, fake_.signer.sign(installer), "0.7.8"); }, false},
      {"the download answers 404", [&] {
         fake_.offer(installer, fake_.signer.sign(installer));
         fake_.installer_status(404);
       }, true},
      {"a tampered installer", [&] {
         fake_.offer(installer + "rm -rf ~\n", fake_.signer.sign(installer));
         fake_.installer_status(200);
       }, true},
      {"signed by another key", [&] { fake_.offer(installer, stranger.sign(installer)); }, true},
      {"unsigned", [&] { fake_.answer(200, Json{{"version", "0.8.0"}, {"url", kInstallerUrl}, {"signature", "%%"}}.dump()); }, false},
  };
  for (const auto& c : cases) {
    c.script();
    const auto before = fake_.paths().size();
    auto app = start();
    wait_until_ended(*app, before + (c.downloads ? 2 : 1));
    const auto paths = fake_.paths();
    ASSERT_EQ(paths.size(), before + (c.downloads ? 2 : 1)) << c.name;
    EXPECT_EQ(paths.back(), c.downloads ? "downloads.talvo.test/talvo-0.8.0" : std::string("api.talvo.app") + kEndpoint)
        << c.name;
    // Still running, nothing started, nothing left in the temporary folder.
    EXPECT_EQ(app->call("ota_info").status, 200) << c.name;
    EXPECT_TRUE(installer_folders(temp_.path()).empty()) << c.name;
    EXPECT_FALSE(fs::exists(marker())) << c.name;
  }
}

TEST_F(InstallerUpdateServeTest, ThePageChecksPollsTheDownloadAndInstalls) {
  auto app = start();
  wait_until_ended(*app, 1);
  // Published after start-up: only the page finds it. A legacy signature verifies too.
  const std::string installer = recording_installer(marker()) + "# " + std::string(200000, 'x') + "\n";
  fake_.offer(installer, fake_.signer.sign(installer, /*prehashed=*/false));
  EXPECT_EQ(app->call("plugin:updater|install", R"({"rid":1})").body, "The update is no longer available.");
  const auto found = app->call("plugin:updater|check");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.body, R"({"version":"0.8.0","body":"A new installer.","rid":1})");
  EXPECT_EQ(app->call("plugin:updater|install", R"({"rid":1})").body, "The update has not been downloaded yet.");

  Json progress;
  std::uint64_t last = 0;
  do {
    const auto polled = app->call("plugin:updater|download", R"({"rid":1})");
    ASSERT_EQ(polled.status, 200) << polled.body;
    progress = Json::parse(polled.body);
    EXPECT_GE(progress["received"].get<std::uint64_t>(), last);
    last = progress["received"].get<std::uint64_t>();
  } while (!progress["done"].get<bool>());
  EXPECT_EQ(progress, Json::parse(R"({"started":true,"contentLength":)" + std::to_string(installer.size()) +
                                  R"(,"received":)" + std::to_string(installer.size()) + R"(,"done":true})"));

  // A successful install ends the program: the call never answers.
  httplib::Client("127.0.0.1", app->port())
      .Post("/ipc/plugin:updater%7Cinstall", {{"x-talvo-token", app->token()}}, R"({"rid":1})", "application/json");
  const int status = app->wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(wait_for_file(marker()).ends_with("/talvo-installer\n--passive\n"));
}

TEST_F(InstallerUpdateServeTest, ThePageNeverStartsATamperedInstaller) {
  auto app = start();
  wait_until_ended(*app, 1);
  const std::string installer = recording_installer(marker());
  fake_.offer(installer + "# changed\n", fake_.signer.sign(installer));
  const auto found = app->call("plugin:updater|check");
  ASSERT_EQ(found.status, 200) << found.body;
  IpcResult polled;
  do {
    polled = app->call("plugin:updater|download", R"({"rid":1})");
  } while (polled.status == 200 && !Json::parse(polled.body)["done"].get<bool>());
  EXPECT_EQ(polled.status, 400);
  EXPECT_EQ(polled.body, "The update's signature does not match.");
  EXPECT_EQ(app->call("plugin:updater|install", R"({"rid":1})").body, "The update's signature does not match.");
  EXPECT_EQ(app->call("plugin:updater|download_and_install", R"({"rid":1})").body,
            "The update's signature does not match.");
  EXPECT_EQ(app->call("ota_info").status, 200);
  EXPECT_TRUE(installer_folders(temp_.path()).empty());
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace talvo::testing
