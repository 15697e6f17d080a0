/*
 * Runs the real program as a child process against a fake update service on the loopback
 * interface, and checks which offered installers it downloads, starts or refuses. A test scripts
 * the fake's answers, launches the program with an environment that redirects the service hosts to
 * the fake, then watches three things: the fake's request log, the program's replies to calls, and
 * the files left in a shared temporary folder. The offered installers are small shell scripts that
 * write a marker file, so a start can be proved after the program has exited. The order matters:
 * an offer made before launch is seen by the start-up task, while one made after that task has
 * ended is left for the page's check, download and install calls.
 */
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "base/base64.hpp"
#include "ota/minisign_signer.hpp"
#include "support/shipped_build.hpp"
#include "support/file_text.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fake.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// The last path segment is the version the program reports as its own, so the tests treat 0.7.9 as
// the running version. A build reporting another version would ask for a path with no handler
// here.
constexpr const char* kEndpoint = "/api/updates/linux/x86_64/0.7.9";
constexpr const char* kInstallerUrl = "https://downloads.talvo.test/talvo-0.8.0";
// A service a data folder's config.json may name instead of the built-in one.
constexpr const char* kOtherService = "service.talvo.test";

// The trusted comment a publisher signs an installer with: what it is, for which system.
std::string installer_comment(const std::string& version, const std::string& target = "linux",
                              const std::string& arch = "x86_64") {
  // Fields are separated by tabs, not spaces. One test below relies on that, with a file name that
  // contains "version:99.0.0" after a space.
  return "timestamp:1700000000\tfile:talvo-installer\tversion:" + version + "\ttarget:" + target + "\tarch:" + arch;
}

// The maker's update endpoint and its download host over https on 127.0.0.1. The endpoint's
// answer can be held until the test releases it; every request is logged.
class FakeUpdateService {
 public:
  FakeUpdateService() : tls_({"api.talvo.app", "downloads.talvo.test", kOtherService}) {
    tls_.server().Get(kEndpoint, [this](const httplib::Request&, httplib::Response& res) {
      // A unique_lock is needed because the wait below gives up the mutex while the answer is
      // held. That lets the test thread call release() or change the answer meanwhile; status and
      // body are read only after the wait, so the latest ones are sent.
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

  // Each redirect entry reads host:443:target:port, so the program keeps using the real host names
  // while its connections reach the fake. TMPDIR points at the test's own folder, which is where
  // installer_folders() looks for leftovers.
  std::map<std::string, std::string> environment(const fs::path& temp) const {
    const auto port = std::to_string(tls_.port());
    return {{"TALVO_TEST_CONNECT_TO", "api.talvo.app:443:127.0.0.1:" + port + ",downloads.talvo.test:443:127.0.0.1:" +
                                          port + "," + kOtherService + ":443:127.0.0.1:" + port},
            {"TALVO_TEST_CA_FILE", tls_.ca_file()},
            {"TALVO_TEST_UPDATE_PUBLIC_KEY", signer.public_key_base64()},
            {"TMPDIR", temp.string()}};
  }

  void answer(int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    check_status_ = status;
    check_body_ = std::move(body);
  }
  // The installer's signature as its publisher makes it.
  std::string sign(const std::string& installer, const std::string& version = "0.8.0", bool prehashed = true) const {
    return signer.sign(installer, prehashed, installer_comment(version));
  }
  // Offers version 0.8.0 with these installer bytes and this signature file's text.
  void offer(std::string installer, const std::string& signature, std::string version = "0.8.0") {
    // The whole signature text is base64-encoded once more for the JSON field. answer() takes the
    // mutex itself and std::mutex is not recursive, so the lock for the installer bytes can only
    // be taken after this call returns.
    answer(200, Json{{"version", version},
                     {"notes", "A new installer."},
                     {"url", kInstallerUrl},
                     {"signature", encode_base64(signature)}}
                    .dump());
    std::lock_guard lock(mutex_);
    installer_ = std::move(installer);
  }
  void installer_status(int status) {
    std::lock_guard lock(mutex_);
    installer_status_ = status;
  }
  // Call this before the program is launched; otherwise its first check may be answered before the
  // test can observe the busy phase.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void wait_for_check() {
    std::unique_lock lock(mutex_);
    // The count is never reset, so this waits only for the first check the fake ever receives and
    // returns at once after that.
    arrived_.wait(lock, [&] { return checks_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  // Host and path are joined so that a test can tell which service was asked as well as what for.
  // The log spans the fake's whole life, so tests that launch several programs compare against an
  // earlier size.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : tls_.requests()) out.push_back(r.host + r.path);
    return out;
  }

  // Public so that tests can sign with trusted comments of their own. environment() hands its
  // public key to the program, which makes signatures from any other signer foreign.
  MinisignSigner signer;

 private:
  TlsFake tls_;
  // Guards the scripted answers and counters below, which the test thread writes and the server's
  // handlers read.
  mutable std::mutex mutex_;
  std::condition_variable arrived_, released_;
  int checks_ = 0;
  bool hold_ = false;
  // Until a test scripts something else, the endpoint answers 204 with no body, meaning no update.
  // Tests of the page rely on this to let the start-up task finish without an installer.
  int check_status_ = 204;
  std::string check_body_;
  int installer_status_ = 200;
  std::string installer_;
};

// A harmless stand-in for an installer: it records the arguments it was started with.
std::string recording_installer(const fs::path& marker) {
  // The text is written to a .tmp file and then renamed, so the marker appears only when complete;
  // wait_for_file() checks nothing but existence. The first line is the script's own path,
  // followed by one line per argument. The marker path sits in single quotes and so must not
  // contain one.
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
    // The marker file lives in the same folder but is called "installer-ran", so this prefix does
    // not count it.
    if (entry.path().filename().string().starts_with("talvo-installer-")) out.push_back(entry.path());
  }
  return out;
}

class InstallerUpdateServeTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_TEST_SEAMS(); }
  // Launches a new program on each call, all sharing one fake and one temporary folder. The empty
  // map supplies no config.json, so the built-in service is asked.
  std::unique_ptr<ServeProcess> start() {
    return std::make_unique<ServeProcess>(std::map<std::string, std::string>{}, fake_.environment(temp_.path()));
  }
  static std::string phase(ServeProcess& app) { return app.call("startup_update_state").body; }
  // The start-up task has ended once the fake has seen its requests and the phase is idle
  // again (before the task begins the phase reads idle too).
  void wait_until_ended(ServeProcess& app, std::size_t requests) {
    wait_until(
        [&] {
          // The request count is tested first on purpose: were the phase read first, an idle
          // reading from before the task began could be paired with requests that arrived just
          // afterwards. The count is cumulative, so callers add the requests they expect to the
          // earlier size.
          return fake_.paths().size() >= requests && phase(app) == R"({"phase":"idle","version":null,"notes":null})";
        },
        std::chrono::seconds(60));
  }
  fs::path marker() const { return temp_.path() / "installer-ran"; }

  TempDir temp_;
  FakeUpdateService fake_;
};

TEST_F(InstallerUpdateServeTest, StartUpStartsAVerifiedInstallerWithItsArgumentsAndExitsZero) {
  fake_.offer(recording_installer(marker()), fake_.sign(recording_installer(marker())));
  fake_.hold();
  auto app = start();
  fake_.wait_for_check();
  // The check has arrived but its answer is still held, so the phase cannot have moved on yet.
  EXPECT_EQ(phase(*app), R"({"phase":"busy","version":null,"notes":null})");
  fake_.release();
  const int status = app->wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto folders = installer_folders(temp_.path());
  ASSERT_EQ(folders.size(), 1u);
  // Matching the whole text proves that the file run was the one in the remaining folder, and that
  // --passive was its only argument.
  EXPECT_EQ(wait_for_file(marker()), (folders[0] / "talvo-installer").string() + "\n--passive\n");
  // Only the owner may read, write or enter the folder, so other users cannot swap the installer
  // inside it.
  EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fake_.paths(),
            (std::vector<std::string>{std::string("api.talvo.app") + kEndpoint, "downloads.talvo.test/talvo-0.8.0"}));
}

TEST_F(InstallerUpdateServeTest, EveryStartUpFailureIsSilentAndLeavesNothingBehind) {
  const std::string installer = recording_installer(marker());
  const MinisignSigner stranger;
  struct Case {
    const char* name;
    std::function<void()> script;
    bool downloads;
  };
  // The cases run in order against one fake, and a scripted answer lasts until the next script
  // replaces it.
  const Case cases[] = {
      {"nothing published", [&] { fake_.answer(204); }, false},
      {"the endpoint fails", [&] { fake_.answer(500, "{}"); }, false},
      {"an answer that does not read", [&] { fake_.answer(200, R"({"version":"0.8.0"})"); }, false},
      {"the running version again", [&] { fake_.offer(installer, fake_.sign(installer, "0.7.9"), "0.7.9"); }, false},
      {"a pre-release of the running version",
       [&] { fake_.offer(installer, fake_.sign(installer, "0.7.9-rc.1"), "0.7.9-rc.1"); }, false},
      {"an older version", [&] { fake_.offer(installer, fake_.sign(installer, "0.7.8"), "0.7.8"); }, false},
      {"the download answers 404",
       [&] {
         fake_.offer(installer, fake_.sign(installer));
         // This status outlives the case, which is why the next one sets 200 again.
         fake_.installer_status(404);
       },
       true},
      {"a tampered installer",
       [&] {
         // The signature is genuine but covers the installer without the added line. Its signed
         // comment therefore passes, and the mismatch shows only once the bytes are downloaded.
         fake_.offer(installer + "rm -rf ~\n", fake_.sign(installer));
         fake_.installer_status(200);
       },
       true},
      // Its signed comment does not verify with the update key: refused before downloading.
      {"signed by another key",
       [&] { fake_.offer(installer, stranger.sign(installer, true, installer_comment("0.8.0"))); }, false},
      {"unsigned",
       [&] {
         // "%%" is not valid base64, so no signature can be read from it and no download is
         // expected.
         fake_.answer(200, Json{{"version", "0.8.0"}, {"url", kInstallerUrl}, {"signature", "%%"}}.dump());
       },
       false},
  };
  for (const auto& c : cases) {
    c.script();
    const auto before = fake_.paths().size();
    auto app = start();
    // One request for the check and one more if the case downloads. For example, the six cases
    // before the 404 one make one request each, so that case starts at 6 and waits for 8.
    wait_until_ended(*app, before + (c.downloads ? 2 : 1));
    const auto paths = fake_.paths();
    // An ASSERT, since a wrong count would make the last path below meaningless.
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
  // The start-up check must have met the default 204 before the offer is made, or the start-up
  // task could install it itself.
  wait_until_ended(*app, 1);
  // Published after start-up: only the page finds it. A legacy signature verifies too.
  const std::string installer = recording_installer(marker()) + "# " + std::string(200000, 'x') + "\n";
  // The padding is a shell comment of 200000 characters: it makes the download larger without
  // changing what the script does.
  fake_.offer(installer, fake_.sign(installer, "0.8.0", /*prehashed=*/false));
  // No check from the page has found anything yet, so rid 1 does not exist.
  EXPECT_EQ(app->call("plugin:updater|install", R"({"rid":1})").body, "The update is no longer available.");
  const auto found = app->call("plugin:updater|check");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.body, R"({"version":"0.8.0","body":"A new installer.","rid":1})");
  EXPECT_EQ(app->call("plugin:updater|install", R"({"rid":1})").body, "The update has not been downloaded yet.");

  Json progress;
  std::uint64_t last = 0;
  // Each call reports the progress so far. The received count may stand still between polls but
  // must not fall.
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
  app->client().Post("/ipc/plugin:updater%7Cinstall", {{"x-talvo-token", app->token()}}, R"({"rid":1})",
                     "application/json");
  const int status = app->wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(wait_for_file(marker()).ends_with("/talvo-installer\n--passive\n"));
}

// The program ends as the installer starts, without its usual clean-up: the verified installers
// of the other offers it was given are removed before that, and only the started one stays.
TEST_F(InstallerUpdateServeTest, AnInstallFromThePageLeavesOnlyTheStartedInstaller) {
  auto app = start();
  wait_until_ended(*app, 1);
  const std::string installer = recording_installer(marker());
  fake_.offer(installer, fake_.sign(installer));
  for (const int rid : {1, 2, 3}) {
    const auto found = app->call("plugin:updater|check");
    // Each check hands out a new rid, even when the offer is unchanged.
    ASSERT_EQ(Json::parse(found.body)["rid"], rid) << found.body;
    IpcResult polled;
    do {
      polled = app->call("plugin:updater|download", R"({"rid":)" + std::to_string(rid) + "}");
      ASSERT_EQ(polled.status, 200) << polled.body;
    } while (!Json::parse(polled.body)["done"].get<bool>());
  }
  // Every finished download keeps a folder of its own, so there are two besides the one about to
  // be started.
  ASSERT_EQ(installer_folders(temp_.path()).size(), 3u);

  // The middle offer is chosen so that both an earlier and a later one have to be removed. The |
  // of the command name is written %7C in the path, and the result is ignored because the program
  // ends during the call.
  app->client().Post("/ipc/plugin:updater%7Cinstall", {{"x-talvo-token", app->token()}}, R"({"rid":2})",
                     "application/json");
  const int status = app->wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto folders = installer_folders(temp_.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(wait_for_file(marker()), (folders[0] / "talvo-installer").string() + "\n--passive\n");
}

TEST_F(InstallerUpdateServeTest, ThePageNeverStartsATamperedInstaller) {
  auto app = start();
  wait_until_ended(*app, 1);
  const std::string installer = recording_installer(marker());
  fake_.offer(installer + "# changed\n", fake_.sign(installer));
  const auto found = app->call("plugin:updater|check");
  ASSERT_EQ(found.status, 200) << found.body;
  IpcResult polled;
  do {
    polled = app->call("plugin:updater|download", R"({"rid":1})");
  } while (polled.status == 200 && !Json::parse(polled.body)["done"].get<bool>());
  EXPECT_EQ(polled.status, 400);
  EXPECT_EQ(polled.body, "The update's signature does not match.");
  // The failure is remembered for this rid: the answer is the signature error, not the message for
  // an update that was never downloaded.
  EXPECT_EQ(app->call("plugin:updater|install", R"({"rid":1})").body, "The update's signature does not match.");
  EXPECT_EQ(app->call("plugin:updater|download_and_install", R"({"rid":1})").body,
            "The update's signature does not match.");
  EXPECT_EQ(app->call("ota_info").status, 200);
  EXPECT_TRUE(installer_folders(temp_.path()).empty());
  EXPECT_FALSE(fs::exists(marker()));
}

// An installer the endpoint offers runs only as what its publisher signed: the version, this
// system and this processor, above the running version.
TEST_F(InstallerUpdateServeTest, AnOfferIsRefusedUnlessItsSignedCommentNamesIt) {
  const std::string installer = recording_installer(marker());
  // The comment a publisher signed, edited afterwards to name a newer version.
  std::string edited = fake_.signer.sign(installer, true, installer_comment("0.5.0"));
  // Both texts are 13 characters long, so only the version digits change and the signature bytes
  // stay as they were. The comment stands in plain text in the signature file, which is why it can
  // be found and edited.
  edited.replace(edited.find("version:0.5.0"), 13, "version:0.8.0");
  struct Case {
    const char* name;
    std::string signature;
    std::string offered;
  };
  const Case cases[] = {
      {"an old installer offered as a new version", fake_.signer.sign(installer, true, installer_comment("0.5.0")),
       "99.0.0"},
      {"a comment that names no version", fake_.signer.sign(installer), "0.8.0"},
      {"signed for another system", fake_.signer.sign(installer, true, installer_comment("0.8.0", "windows")), "0.8.0"},
      {"signed for another processor",
       fake_.signer.sign(installer, true, installer_comment("0.8.0", "linux", "aarch64")), "0.8.0"},
      {"a version named twice", fake_.signer.sign(installer, true, installer_comment("0.8.0") + "\tversion:0.5.0"),
       "0.8.0"},
      {"signed as the running version", fake_.signer.sign(installer, true, installer_comment("0.7.9")), "0.8.0"},
      {"a signed file name that reads like fields",
       fake_.signer.sign(installer, true, "timestamp:1700000000\tfile:talvo version:99.0.0 target:linux arch:x86_64"),
       "99.0.0"},
      {"a comment edited after signing", edited, "0.8.0"},
  };
  for (const auto& c : cases) {
    fake_.offer(installer, c.signature, c.offered);
    const auto before = fake_.paths().size();
    auto app = start();
    // Only the check is expected from the start-up task, because the signed comment arrives with
    // the offer and is judged before any download.
    wait_until_ended(*app, before + 1);
    // Nothing downloaded, nothing started, by the start-up task or the page.
    const auto checked = app->call("plugin:updater|check");
    EXPECT_EQ(checked.status, 400) << c.name;
    const auto paths = fake_.paths();
    // The start-up check and the page's check make two requests per case: the first case goes from
    // 0 to 2, the second from 2 to 4.
    ASSERT_EQ(paths.size(), before + 2) << c.name;
    for (auto at = before; at < paths.size(); ++at)
      EXPECT_EQ(paths[at], std::string("api.talvo.app") + kEndpoint) << c.name;
    EXPECT_EQ(app->call("ota_info").status, 200) << c.name;
    EXPECT_TRUE(installer_folders(temp_.path()).empty()) << c.name;
    EXPECT_FALSE(fs::exists(marker())) << c.name;
  }
}

// The check asks the service config.json names; an installer that cannot be started leaves no
// folder behind, from the start-up task or from the page.
TEST_F(InstallerUpdateServeTest, TheCheckAsksTheConfiguredServiceAndAFailedInstallLeavesNothing) {
  // The signature over these bytes is valid, so the offer passes verification and fails only when
  // the system looks for the missing interpreter.
  const std::string unstartable = "#!/nonexistent/interpreter\n";
  fake_.offer(unstartable, fake_.sign(unstartable));
  const std::map<std::string, std::string> config{
      {"config.json", std::string(R"({"api_url":"https://)") + kOtherService + R"("})"}};
  ServeProcess app(config, fake_.environment(temp_.path()));
  wait_until_ended(app, 2);
  EXPECT_EQ(fake_.paths(),
            (std::vector<std::string>{std::string(kOtherService) + kEndpoint, "downloads.talvo.test/talvo-0.8.0"}));
  EXPECT_EQ(app.call("ota_info").status, 200);
  EXPECT_TRUE(installer_folders(temp_.path()).empty());

  const auto found = app.call("plugin:updater|check");
  ASSERT_EQ(found.status, 200) << found.body;
  IpcResult polled;
  do {
    polled = app.call("plugin:updater|download", R"({"rid":1})");
    ASSERT_EQ(polled.status, 200) << polled.body;
  } while (!Json::parse(polled.body)["done"].get<bool>());
  // The verified installer waits on disk between download and install, so the empty folder list
  // after the failed install shows a real removal.
  EXPECT_EQ(installer_folders(temp_.path()).size(), 1u);
  EXPECT_EQ(app.call("plugin:updater|install", R"({"rid":1})").status, 400);
  EXPECT_TRUE(installer_folders(temp_.path()).empty());
  EXPECT_EQ(app.call("ota_info").status, 200);
  // Entries 0 and 1 are the start-up check and download, so entry 2 is the page's check, which
  // must also go to the configured service.
  EXPECT_EQ(fake_.paths().at(2), std::string(kOtherService) + kEndpoint);
}

}  // namespace
}  // namespace talvo::testing
