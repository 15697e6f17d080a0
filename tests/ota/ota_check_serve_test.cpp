#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "base/durable_file.hpp"
#include "base/base64.hpp"
#include "ota/minisign_signer.hpp"
#include "support/shipped_build.hpp"
#include "support/file_text.hpp"
#include "support/serve_process.hpp"
#include "support/small_disk.hpp"
#include "support/tls_fake.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "updates.talvo.test";
constexpr const char* kBase = "https://updates.talvo.test/files/";

// The embedded bundle's own ota.json: a file the check never downloads.
std::string embedded_ota_json() { return slurp(fs::path(TALVO_SOURCE_DIR) / "web" / "dist" / "ota.json"); }

// The maker's service as the check sees it: /api/ota and the bundle files, over https on
// 127.0.0.1, scripted per test and logged.
class FakeFeed {
 public:
  FakeFeed() : tls_({kHost}) {
    tls_.server().Get("/api/ota", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++feed_requests_;
      floors_.push_back(req.get_param_value("abi") + "/" + req.get_param_value("build"));
      arrived_.notify_all();
      released_.wait(lock, [this] { return !hold_; });
      res.status = feed_status_;
      res.set_content(feed_body_, "application/json");
    });
    tls_.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto found = files_.find(req.matches[1].str());
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/octet-stream");
    });
  }

  std::map<std::string, std::string> environment() const {
    return {{"TALVO_TEST_CONNECT_TO", std::string(kHost) + ":443:127.0.0.1:" + std::to_string(tls_.port())},
            {"TALVO_TEST_CA_FILE", tls_.ca_file()},
            {"TALVO_TEST_UPDATE_PUBLIC_KEY", signer.public_key_base64()}};
  }
  std::map<std::string, std::string> data_files() const {
    return {{"config.json", std::string(R"({"api_url":"https://)") + kHost + "\"}"}};
  }

  void reply(int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_body_ = std::move(body);
  }
  // A feed carrying the manifest text, signed by the given signer.
  void offer(const std::string& manifest, const MinisignSigner& by, bool prehashed = true) {
    reply(200, Json{{"manifest", manifest}, {"signature", encode_base64(by.sign(manifest, prehashed))}}.dump());
  }
  void offer(const std::string& manifest) { offer(manifest, signer); }
  void serve_file(const std::string& hash, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[hash] = std::move(bytes);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void wait_for_feed_request(int count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return feed_requests_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  // The build floor of each feed request, in order.
  std::vector<std::string> floors() const {
    std::lock_guard lock(mutex_);
    return floors_;
  }
  // The files fetched, in order.
  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    for (const auto& r : tls_.requests()) {
      if (r.path.starts_with("/files/")) out.push_back(r.path.substr(7));
    }
    return out;
  }
  std::vector<SeenRequest> requests() const { return tls_.requests(); }

  MinisignSigner signer;

 private:
  TlsFake tls_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_, released_;
  int feed_requests_ = 0;
  bool hold_ = false;
  int feed_status_ = 204;
  std::string feed_body_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> floors_;
};

std::string manifest(std::uint64_t build, const std::map<std::string, std::pair<std::string, std::size_t>>& files,
                     std::string base = kBase, std::string extra = R"("version":"1.2","notes":"Faster.",)") {
  std::string text =
      R"({"build":)" + std::to_string(build) + R"(,"abi":1,)" + extra + R"("base":")" + base + R"(","files":{)";
  bool first = true;
  for (const auto& [path, entry] : files) {
    if (!first) text += ",";
    first = false;
    text += Json(path).dump() + R"(:{"sha256":")" + entry.first + R"(","size":)" + std::to_string(entry.second) + "}";
  }
  return text + "}}";
}

// The answer's JSON text, or the refusal's text.
std::string text_of(const IpcResult& result) { return result.body; }

class OtaCheckServeTest : public ::testing::Test {
 protected:
  OtaCheckServeTest() : app_(feed_.data_files(), feed_.environment()) {}
  // The feed is reached through the test host mapping and the test update key.
  void SetUp() override { SKIP_WITHOUT_TEST_SEAMS(); }
  std::string check() { return text_of(app_.call("ota_check")); }
  fs::path files() const { return app_.data_dir() / "ota" / "files"; }

  FakeFeed feed_;
  ServeProcess app_;
};

TEST_F(OtaCheckServeTest, NothingNewAnswersNull) {
  for (int status : {204, 304, 404, 500}) {
    feed_.reply(status, status == 204 || status == 304 ? "" : "{}");
    EXPECT_EQ(check(), "null") << status;
  }
  const std::string page = "<p>new</p>";
  const std::string h = sha256_hex(page);
  const std::string index = R"("/index.html":{"sha256":")" + h + R"(","size":10})";
  const std::string base = kBase;
  const struct {
    const char* name;
    std::string manifest;
  } not_taken[] = {
      {"abi 2", R"({"build":5,"abi":2,"base":")" + base + R"(","files":{)" + index + "}}"},
      {"build at the floor", R"({"build":1,"abi":1,"base":")" + base + R"(","files":{)" + index + "}}"},
      {"plain http base", R"({"build":5,"abi":1,"base":"http://updates.talvo.test/files/","files":{)" + index + "}}"},
      {"upper-case scheme",
       R"({"build":5,"abi":1,"base":"HTTPS://updates.talvo.test/files/","files":{)" + index + "}}"},
      {"no /index.html",
       R"({"build":5,"abi":1,"base":")" + base + R"(","files":{"/Index.html":{"sha256":")" + h + R"(","size":10}}})"},
  };
  for (const auto& c : not_taken) {
    feed_.offer(c.manifest);
    EXPECT_EQ(check(), "null") << c.name;
  }
  EXPECT_TRUE(feed_.fetched().empty());
  // A fresh installation asks above the embedded build.
  EXPECT_EQ(feed_.floors().front(), "1/1");
  EXPECT_FALSE(fs::exists(app_.data_dir() / "ota" / "state.json") &&
               slurp(app_.data_dir() / "ota" / "state.json").find("\"staged\":{") != std::string::npos);
}

TEST_F(OtaCheckServeTest, RefusalsAnswerTheirTexts) {
  const std::string page = "<p>new</p>";
  const std::string h = sha256_hex(page);
  const std::string good = manifest(5, {{"/index.html", {h, page.size()}}});
  const MinisignSigner stranger;
  const auto signature_without_trusted_comment = [&] {
    std::string text = feed_.signer.sign(good);
    const auto at = text.find("\ntrusted comment: ") + 1;
    return text.substr(0, at) + "no comment\n" + text.substr(text.find('\n', at) + 1);
  }();
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string expected;  // a prefix for the library texts
  };
  const Case cases[] = {
      {"not JSON", [&] { feed_.reply(200, "<html>"); }, "error decoding response body"},
      {"no signature",
       [&] {
         feed_.reply(200, Json{{"manifest", good}}.dump());
       },
       "error decoding response body"},
      {"signature not base64",
       [&] {
         feed_.reply(200, Json{{"manifest", good}, {"signature", "%%%"}}.dump());
       },
       "The update's signature is unreadable."},
      {"no trusted comment",
       [&] {
         feed_.reply(200,
                     Json{{"manifest", good}, {"signature", encode_base64(signature_without_trusted_comment)}}.dump());
       },
       "Invalid encoding in minisign data"},
      {"tampered",
       [&] {
         feed_.reply(200, Json{{"manifest", good + " "}, {"signature", encode_base64(feed_.signer.sign(good))}}.dump());
       },
       "The update's signature does not match."},
      {"another key", [&] { feed_.offer(good, stranger); }, "The update's signature does not match."},
      {"null version",
       [&] {
         feed_.offer(manifest(5, {{"/index.html", {h, page.size()}}}, kBase, R"("version":null,)"));
       },
       "invalid type: null"},
      {"upper-case hash",
       [&] {
         std::string upper = h;
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         feed_.offer(manifest(5, {{"/index.html", {upper, page.size()}}}));
       },
       "The update lists a bad hash for /index.html."},
      {"file missing", [&] { feed_.offer(good); },
       "HTTP status client error (404 Not Found) for url (" + std::string(kBase) + h + ")"},
      {"one byte changed",
       [&] {
         feed_.serve_file(h, "<p>now</p>");
         feed_.offer(good);
       },
       "/index.html did not download intact."},
      {"longer than listed",
       [&] {
         feed_.serve_file(h, page + page);
         feed_.offer(good);
       },
       "/index.html did not download intact."},
      {"feed past the cap", [&] { feed_.reply(200, std::string((std::size_t{1} << 20) + 1, ' ')); },
       "request or response body error"},
  };
  for (const auto& c : cases) {
    c.script();
    const auto answer = app_.call("ota_check");
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_TRUE(text_of(answer).starts_with(c.expected)) << c.name << ": " << text_of(answer);
    for (const auto& entry : fs::directory_iterator(files())) ADD_FAILURE() << c.name << " left " << entry.path();
  }
}

// A download that fills the disk fails the check with the system's text and removes what that
// check had brought in, so the space is there for the next one.
TEST_F(OtaCheckServeTest, ACheckThatFillsTheDiskRemovesWhatItDownloaded) {
  if (!with_own_mounts()) {
    ASSERT_EQ(rerun_with_own_mounts(), 0) << "see the output of the run on a small disk above";
    return;
  }
  const SmallDisk disk(files(), "1m");
  ASSERT_TRUE(disk.mounted());
  const std::string a(300000, 'a'), b(300000, 'b'), page(600000, 'p'), larger_page(900000, 'q');
  const std::string ha = sha256_hex(a), hb = sha256_hex(b), hp = sha256_hex(page), hl = sha256_hex(larger_page);
  for (const auto& [hash, bytes] :
       {std::pair{ha, a}, std::pair{hb, b}, std::pair{hp, page}, std::pair{hl, larger_page}}) {
    feed_.serve_file(hash, bytes);
  }
  feed_.offer(manifest(5, {{"/a.js", {ha, a.size()}}, {"/b.js", {hb, b.size()}}, {"/index.html", {hp, page.size()}}}));
  const auto full = app_.call("ota_check");
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(text_of(full), "No space left on device (os error 28)");
  EXPECT_EQ(feed_.fetched(), (std::vector<std::string>{ha, hb, hp}));
  for (const auto& entry : fs::directory_iterator(files())) ADD_FAILURE() << "left " << entry.path();

  // Only fits once the first attempt's files are gone.
  feed_.offer(manifest(6, {{"/index.html", {hl, larger_page.size()}}}));
  EXPECT_EQ(check(), R"({"build":6,"version":"1.2","notes":"Faster."})");
  EXPECT_EQ(slurp(files() / hl), larger_page);
}

TEST_F(OtaCheckServeTest, StagesAppliesAndConfirmsASignedBundle) {
  const std::string page = "<!doctype html><title>marked bundle</title>";
  const std::string script = "console.log('new')";
  const std::string ota_json = embedded_ota_json();
  const std::string hp = sha256_hex(page), hs = sha256_hex(script), ho = sha256_hex(ota_json);
  feed_.serve_file(hp, page);
  feed_.serve_file(hs, script);
  // The script is already stored, but cut short: it is fetched again.
  std::ofstream(files() / hs) << "console";
  const std::string text = manifest(5, {{"/index.html", {hp, page.size()}},
                                        {"/assets/a.js", {hs, script.size()}},
                                        {"/ota.json", {ho, ota_json.size()}}});
  feed_.offer(text, feed_.signer, /*prehashed=*/false);
  EXPECT_EQ(check(), R"({"build":5,"version":"1.2","notes":"Faster."})");
  // The embedded ota.json has that hash already: never fetched.
  EXPECT_EQ(feed_.fetched(), (std::vector<std::string>{hs, hp}));
  const auto state_file = app_.data_dir() / "ota" / "state.json";
  const std::string staged =
      R"({"build":5,"abi":1,"embedded_build":1,"version":"1.2","notes":"Faster.","files":{"/assets/a.js":")" + hs +
      R"(","/index.html":")" + hp + R"(","/ota.json":")" + ho + R"("}})";
  EXPECT_EQ(slurp(state_file),
            R"({"active":null,"previous":null,"staged":)" + staged + R"(,"trial":false,"tried":false,"rejected":0})");
  EXPECT_EQ(slurp(files() / hs), script);

  // The same offer again is nothing new, asked above the staged build, and answers the staged bundle.
  EXPECT_EQ(check(), R"({"build":5,"version":"1.2","notes":"Faster."})");
  EXPECT_EQ(feed_.floors().back(), "1/5");
  EXPECT_EQ(feed_.fetched().size(), 2u);

  EXPECT_EQ(app_.call("ota_apply").body, "true");
  EXPECT_EQ(app_.call("ota_apply").body, "false");
  EXPECT_EQ(slurp(state_file),
            R"({"active":)" + staged + R"(,"previous":null,"staged":null,"trial":true,"tried":true,"rejected":0})");
  EXPECT_EQ(app_.raw("GET", "/index.html", {}).body, page);
  EXPECT_EQ(app_.raw("GET", "/assets/a.js", {}).body, script);
  EXPECT_EQ(app_.raw("GET", "/ota.json", {}).body, ota_json);
  EXPECT_EQ(app_.call("ota_info").body, R"({"abi":1,"embedded_build":1,"build":5})");
  EXPECT_EQ(app_.call("ota_confirm").body, "null");
  EXPECT_EQ(slurp(state_file),
            R"({"active":)" + staged + R"(,"previous":null,"staged":null,"trial":false,"tried":false,"rejected":0})");
}

TEST_F(OtaCheckServeTest, ASecondCheckMeanwhileAnswersAtOnceWithoutARequest) {
  const std::string page = "<p>held</p>";
  feed_.serve_file(sha256_hex(page), page);
  feed_.offer(manifest(6, {{"/index.html", {sha256_hex(page), page.size()}}}));
  feed_.hold();
  auto first = std::async(std::launch::async, [this] { return check(); });
  feed_.wait_for_feed_request(1);
  // A second client, so the call is not queued behind the first on one connection.
  auto other = app_.client();
  const auto second = other.Post("/ipc/ota_check", {{"x-talvo-token", app_.token()}}, "{}", "application/json");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "null");
  feed_.release();
  EXPECT_EQ(first.get(), R"({"build":6,"version":"1.2","notes":"Faster."})");
  EXPECT_EQ(feed_.floors().size(), 1u);
}

}  // namespace
}  // namespace talvo::testing
