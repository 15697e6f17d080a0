/*
 * Sends requests through AppScheme in-process and checks the status, type, body and headers that
 * come back. Commands travel on through the CommandChannel to the real Dispatcher, and the hook's
 * notes in routed_ show whether the channel was reached. Page requests are answered from a small
 * in-memory asset map, file requests from a projects folder in a temporary directory. The helpers
 * command_call_from and app_uri_path are also called directly, without a round trip.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <map>

#include "app/command_table.hpp"
#include "base/async_runtime.hpp"
#include "shell/app_scheme.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// A fixed set of page files, keyed by absolute path without query or fragment, so a lookup
// succeeds only if the scheme has already cut those off.
class PageAssets final : public AssetProvider {
 public:
  std::optional<std::string> get(std::string_view path) const override {
    // std::less<> lets find take the string_view without building a std::string. The wasm bodies
    // need their explicit length of 4: built from the bare literal, they would end at the leading
    // NUL and be empty.
    static const std::map<std::string, std::string, std::less<>> files = {
        {"/index.html", "<html>start</html>"},
        {"/assets/app.js", "js"},
        {"/core.wasm", std::string("\0asm", 4)},
        {"/ffmpeg/ffmpeg-core-0123456789abcdef.wasm", std::string("\0asm", 4)}};
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> list() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

struct SchemeAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  Headers headers;
};

// The page's scheme over the real dispatcher, with a shell-operation hook that notes every
// call the channel was asked to run.
class AppSchemeTest : public ::testing::Test {
 protected:
  AppSchemeTest() : dispatcher_(states_, AsyncRuntime::shared(), command_table()), channel_(dispatcher_) {
    // Returning false leaves the call to the dispatcher, which is why "platform" is both noted
    // here and answered with 200.
    channel_.set_shell_operations([this](CommandCall& call, Responder&, const CallOrigin& origin) {
      routed_.push_back(call.name + " from " + origin.window_label + " " + origin.origin);
      return false;
    });
    projects_ = dir_.path() / "app.talvo.desktop" / "projects";
    fs::create_directories(projects_ / "p1");
    std::ofstream(projects_ / "p1" / "clip.mp4", std::ios::binary) << "video";
    // The database lies beside the projects folder, not in it, which gives the path-climbing case
    // a real file to aim at.
    std::ofstream(dir_.path() / "app.talvo.desktop" / "talvo.sqlite", std::ios::binary) << "db";
    // Made here and not in the initialiser list because projects_ gets its value only in this
    // body.
    scheme_ = std::make_unique<AppScheme>(assets_, channel_, projects_);
  }

  // Leaving the headers out gives a request from the app's own page; passing {} gives one with no
  // headers at all. The label is "main" until a test overwrites it.
  static SchemeRequest page_request(std::string method, std::string uri,
                                    Headers headers = {{"origin", "talvo://localhost"}}, std::string body = "") {
    SchemeRequest request;
    request.method = std::move(method);
    request.uri = std::move(uri);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.window_label = "main";
    return request;
  }

  // Turns the callback answer into a plain return value, whichever thread it arrives on. The
  // handler must answer exactly once: with no answer get() waits forever, and a second set_value
  // throws.
  SchemeAnswer send(SchemeRequest request) {
    std::promise<SchemeResponse> answered;
    scheme_->handle(std::move(request), [&answered](SchemeResponse r) { answered.set_value(std::move(r)); });
    SchemeResponse response = answered.get_future().get();
    SchemeAnswer answer{response.status, response.content_type, {}, response.headers};
    // The body is either text in memory or an open file. Both end up in answer.body, so tests can
    // compare them the same way.
    if (auto* text = std::get_if<std::string>(&response.body)) {
      answer.body = *text;
    } else {
      auto& file = std::get<ScopedFile>(response.body);
      // The buffer must have its full size before read() writes into it. One read is enough for
      // the few bytes these tests store, and a short count fails the check.
      answer.body.resize(file.size);
      EXPECT_EQ(::read(file.fd, answer.body.data(), file.size), static_cast<ssize_t>(file.size));
    }
    return answer;
  }

  SchemeAnswer command(const std::string& name, Headers headers, std::string body = "{}") {
    return send(page_request("POST", "talvo://localhost/__talvo_ipc__/" + name, std::move(headers), std::move(body)));
  }

  // The order of these fields matters: dispatcher_ is built from states_ and channel_ from
  // dispatcher_. Destruction runs backwards, so scheme_ goes before the assets, the channel and
  // the temporary directory it was given.
  testing::TempDir dir_;
  fs::path projects_;
  StateManager states_;
  Dispatcher dispatcher_;
  CommandChannel channel_;
  PageAssets assets_;
  std::unique_ptr<AppScheme> scheme_;
  std::vector<std::string> routed_;
};

TEST_F(AppSchemeTest, CommandsAnswerLikeTheBrowserTransport) {
  const Headers page = {{"origin", "talvo://localhost"}, {"content-type", "application/json"}};
  auto platform = command("platform", page);
  EXPECT_EQ(platform.status, 200);
  EXPECT_EQ(platform.content_type, "application/json");
  // The result is JSON text, so the string keeps its quotes. The value ties this test to Linux.
  EXPECT_EQ(platform.body, "\"linux\"");
  EXPECT_EQ(routed_, std::vector<std::string>{"platform from main talvo://localhost"});

  EXPECT_EQ(command("platform", page, "").body, "\"linux\"");
  auto unknown = command("no_such_command", page);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "command no_such_command not found");
  auto bad_json = command("platform", page, "{nope");
  EXPECT_EQ(bad_json.status, 400);
  EXPECT_EQ(bad_json.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(bad_json.body.starts_with("json error: ")) << bad_json.body;
  // The fixture puts nothing into states_, so this command fails inside the dispatcher. The
  // message travels in the body and the machine-readable code in a header.
  auto rejected = command("get_setting", page, "{}");
  EXPECT_EQ(rejected.status, 400);
  EXPECT_FALSE(rejected.body.empty());
  EXPECT_EQ(rejected.headers, (Headers{{"X-Talvo-Error-Code", "no_state"}}));
  // Origin and window are the accepted ones here, so 405 comes from the method alone.
  auto by_get = send(page_request("GET", "talvo://localhost/__talvo_ipc__/platform"));
  EXPECT_EQ(by_get.status, 405);
}

TEST_F(AppSchemeTest, OnlyTheOwnPageOfWindowMainMayCallCommands) {
  struct Case {
    const char* what;
    std::optional<std::string> label;
    Headers headers;
    bool allowed;
  };
  // The look-alike rows begin with the app's own origin, so a plain prefix test would let them in;
  // the remote referer merely contains it further on. When both headers are present the Origin
  // decides, and with neither the call is refused. "null" is what browsers send for an opaque
  // origin such as a sandboxed frame.
  const Case cases[] = {
      {"own origin", "main", {{"origin", "talvo://localhost"}}, true},
      {"own page by referer", "main", {{"referer", "talvo://localhost/index.html"}}, true},
      {"another window", "other", {{"origin", "talvo://localhost"}}, false},
      {"a view that is not ours", std::nullopt, {{"origin", "talvo://localhost"}}, false},
      {"remote page", "main", {{"origin", "https://evil.example"}}, false},
      {"sandboxed frame", "main", {{"origin", "null"}}, false},
      {"look-alike host", "main", {{"origin", "talvo://localhost.evil"}}, false},
      {"look-alike referer", "main", {{"referer", "talvo://localhost.evil/x"}}, false},
      {"remote referer", "main", {{"referer", "https://evil.example/talvo://localhost/"}}, false},
      {"own referer but foreign origin",
       "main",
       {{"origin", "https://evil.example"}, {"referer", "talvo://localhost/"}},
       false},
      {"no origin at all", "main", {}, false},
  };
  for (const auto& c : cases) {
    // Emptied every round, so the count below belongs to this case alone.
    routed_.clear();
    auto request = page_request("POST", "talvo://localhost/__talvo_ipc__/platform", c.headers, "{}");
    // Replaces the "main" set by page_request; nullopt stands for a request that carries no window
    // label.
    request.window_label = c.label;
    auto answer = send(std::move(request));
    EXPECT_EQ(answer.status, c.allowed ? 200 : 403) << c.what;
    EXPECT_EQ(routed_.size(), c.allowed ? 1u : 0u) << c.what << ": the channel must not run a refused call";
  }
}

TEST_F(AppSchemeTest, CallsCarryTheBodyAndLowerCaseHeaders) {
  // The length 6 keeps the NUL and the byte after it; read as a C string, the body would stop
  // after four bytes.
  SchemeRequest request = page_request("POST", "talvo://localhost/__talvo_ipc__/store_artifact",
                                       {{"content-type", "application/octet-stream"}, {"x-talvo-ext", "png"}},
                                       std::string("\x89PNG\0\1", 6));
  // Only builds the call and runs nothing, so the command needs no state here.
  auto call = command_call_from("store_artifact", request);
  ASSERT_TRUE(call);
  ASSERT_TRUE(std::holds_alternative<RawBody>(call->payload));
  EXPECT_EQ(std::get<RawBody>(call->payload).bytes, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(call->header("x-talvo-ext"), "png");

  // The same request with another content type: JSON now yields a parsed Json payload where
  // octet-stream gave RawBody.
  request.headers = {{"content-type", "application/json"}};
  request.body = R"({"projectId":"p"})";
  call = command_call_from("list_nodes", request);
  ASSERT_TRUE(call);
  EXPECT_EQ(std::get<Json>(call->payload), Json::parse(R"({"projectId":"p"})"));
  // An empty body means no arguments and becomes {}, although empty text is not valid JSON.
  request.body.clear();
  EXPECT_EQ(std::get<Json>(command_call_from("platform", request)->payload), Json::object());
}

TEST_F(AppSchemeTest, PagesFallBackToTheStartPageAndMissingFilesAreNotFound) {
  // Each row is address, status, type and body. "/workspace/p1" is no asset, yet it gets the start
  // page so that a route inside the app can be loaded directly. A missing stylesheet must give 404
  // instead, or the browser would receive HTML in its place.
  const std::tuple<std::string, int, std::string, std::string> cases[] = {
      {"talvo://localhost/", 200, "text/html", "<html>start</html>"},
      {"talvo://localhost/index.html?x=1#top", 200, "text/html", "<html>start</html>"},
      {"talvo://localhost/assets/app.js", 200, "text/javascript", "js"},
      {"talvo://localhost/core.wasm", 200, "application/wasm", std::string("\0asm", 4)},
      {"talvo://localhost/workspace/p1", 200, "text/html", "<html>start</html>"},
      {"talvo://localhost/assets/index-6TVMqPZm.css", 404, "text/plain; charset=utf-8", "not found"},
      {"talvo://elsewhere/index.html", 404, "text/plain; charset=utf-8", "not found"},
  };
  for (const auto& [uri, status, type, body] : cases) {
    // Sent without Origin or Referer: page files need neither, unlike commands.
    auto answer = send(page_request("GET", uri, {}));
    EXPECT_EQ(answer.status, status) << uri;
    EXPECT_EQ(answer.content_type, type) << uri;
    EXPECT_EQ(answer.body, body) << uri;
  }
}

TEST_F(AppSchemeTest, HashedFilesMayBeKeptForGoodAndEverythingElseIsFetchedAgain) {
  const std::string kept = "public, max-age=31536000, immutable";
  // The start page is fetched anew, also when it answers for a route, because a kept copy would go
  // on naming old files. "/assets/app.js" has no hash in its name and is still kept, while
  // "/core.wasm" at the root is not. The query on the last address does not change the outcome.
  // The max-age is 365 days in seconds.
  const std::pair<std::string, std::string> cases[] = {
      {"talvo://localhost/", "no-store"},
      {"talvo://localhost/index.html", "no-store"},
      {"talvo://localhost/workspace/p1", "no-store"},
      {"talvo://localhost/core.wasm", "no-store"},
      {"talvo://localhost/assets/app.js", kept},
      {"talvo://localhost/ffmpeg/ffmpeg-core-0123456789abcdef.wasm?x=1", kept},
  };
  for (const auto& [uri, caching] : cases) {
    auto answer = send(page_request("GET", uri, {}));
    EXPECT_EQ(answer.status, 200) << uri;
    // Compares the whole header set, so an extra header fails as well.
    EXPECT_EQ(answer.headers, (Headers{{"Cache-Control", caching}})) << uri;
  }
  // A missing file is answered as before: the window sends every answer with no-store.
  auto missing = send(page_request("GET", "talvo://localhost/assets/gone-0123abcd.js", {}));
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.headers.empty());
}

TEST_F(AppSchemeTest, TheFileProtocolServesOnlyProjectFilesToTheOwnPage) {
  const std::string clip = (projects_ / "p1" / "clip.mp4").string();
  std::string encoded;
  // Encoding the slashes turns the absolute path into one segment after the base: "/a/b" becomes
  // "%2Fa%2Fb". Other characters go through unchanged, so the temporary path must not contain any
  // that need escaping.
  for (char c : clip) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string base = "talvo://localhost/__talvo_file__/";

  auto served = send(page_request("GET", base + encoded, {{"referer", "talvo://localhost/"}}));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "video/mp4");
  EXPECT_EQ(served.body, "video");
  EXPECT_EQ(send(page_request("GET", base + encoded, {{"origin", "talvo://localhost"}})).status, 200);
  // Pictures and media of the page come without Origin or Referer; a request naming another
  // page is not one of its own.
  EXPECT_EQ(send(page_request("GET", base + encoded, {})).status, 200);
  EXPECT_EQ(send(page_request("GET", base + encoded, {{"referer", "talvo://localhost.evil/"}})).status, 403);
  EXPECT_EQ(send(page_request("GET", base + encoded, {{"referer", "https://evil.example/talvo://localhost/"}})).status,
            403);

  // In order: a climb that, read lexically, goes from clip.mp4 up to the database beside the
  // projects folder; an absolute path outside it; a relative path; an encoded NUL, at which a C
  // path would end and name the real clip; and a cut-off escape. All give the same 404 and text,
  // so the answer does not tell the page which rule refused it.
  const std::string refused[] = {
      base + encoded + "%2F..%2F..%2F..%2Ftalvo.sqlite",
      base + "%2Fetc%2Fpasswd",
      base + "etc%2Fpasswd",
      base + encoded + "%00.png",
      base + "%2",
  };
  for (const auto& uri : refused) {
    auto answer = send(page_request("GET", uri, {{"referer", "talvo://localhost/"}}));
    EXPECT_EQ(answer.status, 404) << uri;
    EXPECT_EQ(answer.body, "not found") << uri;
  }
  // The path is valid here, so 403 marks a refused caller, as against the 404 for a refused path.
  EXPECT_EQ(send(page_request("GET", base + encoded, {{"origin", "https://evil.example"}})).status, 403);
  auto other_view = page_request("GET", base + encoded, {});
  // The same header-less request passes for window "main", so the missing label alone causes the
  // refusal.
  other_view.window_label.reset();
  EXPECT_EQ(send(std::move(other_view)).status, 403);
}

// A stored page, picture or script is the user's data: it never runs as the app.
TEST_F(AppSchemeTest, StoredFilesAreServedSandboxedAndNeverAsActiveContent) {
  // Markup and scripts are handed out as plain text, and an upper-case extension makes no
  // difference. A stored core.wasm is mere bytes, though the page's own asset of that name is
  // served as application/wasm. SVG keeps its image type so that it can be shown, which leaves the
  // sandbox header to stop its scripts when it is opened as a document.
  const struct {
    std::string name;
    std::string type;
  } cases[] = {
      {"page.html", "text/plain; charset=utf-8"},
      {"feed.xml", "text/plain; charset=utf-8"},
      {"PAGE.HTML", "text/plain; charset=utf-8"},
      {"doc.xhtml", "text/plain; charset=utf-8"},
      {"tool.js", "text/plain; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"data.json", "text/plain; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"photo.png", "image/png"},
      {"clip.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"song.opus", "audio/ogg"},
      // What no player here decodes is only ever saved.
      {"film.wmv", "application/octet-stream"},
      {"core.wasm", "application/octet-stream"},
      {"blob.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Every file gets the same script text, so the expected type can only come from the name. The
    // temporary stream closes at the end of this statement, so the bytes are written before the
    // request reads them.
    std::ofstream(projects_ / "p1" / c.name, std::ios::binary) << "<script>parent.ran = true</script>";
    std::string encoded;
    for (char ch : (projects_ / "p1" / c.name).string()) encoded += ch == '/' ? std::string("%2F") : std::string(1, ch);
    auto served =
        send(page_request("GET", "talvo://localhost/__talvo_file__/" + encoded, {{"referer", "talvo://localhost/"}}));
    EXPECT_EQ(served.status, 200) << c.name;
    EXPECT_EQ(served.content_type, c.type) << c.name;
    // nosniff keeps the browser from guessing HTML out of a body labelled as plain text.
    EXPECT_EQ(served.headers, (Headers{{"Content-Security-Policy", "sandbox; default-src 'none'"},
                                       {"X-Content-Type-Options", "nosniff"}}))
        << c.name;
  }
}

TEST(AppUriPath, KeepsThePathOfThePageOriginOnly) {
  EXPECT_EQ(app_uri_path("talvo://localhost/a/b.js?q#f"), "/a/b.js");
  // An address without a path counts as the root.
  EXPECT_EQ(app_uri_path("talvo://localhost"), "/");
  // Scheme and host are compared without regard to case.
  EXPECT_EQ(app_uri_path("TALVO://LOCALHOST/x"), "/x");
  // Escapes stay as they are; a caller that needs the real path has to decode it.
  EXPECT_EQ(app_uri_path("talvo://localhost/%2Fetc"), "/%2Fetc");
  // The host has to match as a whole, not just at its start.
  EXPECT_FALSE(app_uri_path("talvo://localhost.evil/x"));
  EXPECT_FALSE(app_uri_path("talvo://other/x"));
  EXPECT_FALSE(app_uri_path("https://localhost/x"));
}

}  // namespace
}  // namespace talvo
