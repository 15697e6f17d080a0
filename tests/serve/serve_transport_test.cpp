#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <regex>
#include <stdexcept>

#include "base/hex_text.hpp"
#include "assets/asset_provider.hpp"
#include "support/serve_process.hpp"
#include "support/suite_shared.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

class ServeTransportTest : public SuiteShared<ServeProcess> {
 protected:
  static ServeProcess& app() { return shared(); }
};

TEST_F(ServeTransportTest, PrintsAUrlWithALongUrlSafeToken) {
  EXPECT_GE(app().token().size(), 32u);
  EXPECT_EQ(app().token().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The page lives at a host name of this run's own: 26 random letters and digits under .localhost.
  EXPECT_TRUE(std::regex_match(app().host_name(), std::regex("[a-z2-7]{26}\\.localhost"))) << app().host_name();
  EXPECT_EQ(app().url(),
            "http://" + app().host_name() + ":" + std::to_string(app().port()) + "/?token=" + app().token());
}

TEST_F(ServeTransportTest, InformationalCommandsNameThePlatformDistributionAndBuild) {
  auto platform = app().call("platform");
  EXPECT_EQ(platform.status, 200);
  EXPECT_EQ(platform.content_type, "application/json");
  EXPECT_EQ(platform.body, "\"linux\"");
  EXPECT_EQ(app().call("distribution").body, "\"direct\"");
  EXPECT_EQ(app().call("ota_info").body, R"({"abi":1,"embedded_build":)" + std::string("1") + R"(,"build":1})");
  // The start-up update check reads busy while its request is out; with no update service here
  // it ends idle.
  const std::string busy = R"({"phase":"busy","version":null,"notes":null})";
  std::string phase;
  wait_until([&] { return (phase = app().call("startup_update_state").body) != busy; }, std::chrono::seconds(60));
  EXPECT_EQ(phase, R"({"phase":"idle","version":null,"notes":null})");
  // Extra members, an empty body and a byte payload change nothing for commands without members.
  EXPECT_EQ(app().call("platform", R"({"x":1})").body, "\"linux\"");
  EXPECT_EQ(app().call("distribution", "").body, "\"direct\"");
  EXPECT_EQ(app().call_bytes("platform", "\x01\x02").body, "\"linux\"");
}

TEST_F(ServeTransportTest, NamesThatAreNotCommandsAre404) {
  for (const std::string name : {"Platform", "platforms", "ota_inf", "startup_update_state1", "no_such_cmd"}) {
    auto result = app().call(name);
    EXPECT_EQ(result.status, 404) << name;
    EXPECT_EQ(result.body, "command " + name + " not found") << name;
    EXPECT_EQ(result.content_type, "text/plain; charset=utf-8");
  }
}

TEST_F(ServeTransportTest, MemberFailuresHaveExactTexts) {
  struct Case {
    std::string command;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"set_head", "{}",
       "invalid args `projectId` for command `set_head`: command set_head missing required key projectId"},
      {"get_project", R"({"id":null})",
       "invalid args `id` for command `get_project`: invalid type: null, expected a string"},
      {"get_project", R"({"id":5})",
       "invalid args `id` for command `get_project`: invalid type: integer `5`, expected a string"},
      {"rename_project", R"({"id":"a"})",
       "invalid args `name` for command `rename_project`: command rename_project missing required key name"},
      {"cache_get", R"({"key":"k","ttlSecs":60.0})",
       "invalid args `ttlSecs` for command `cache_get`: invalid type: floating point `60.0`, expected i64"},
      {"cache_get", R"({"key":"k","ttlSecs":1e3})",
       "invalid args `ttlSecs` for command `cache_get`: invalid type: floating point `1000.0`, expected i64"},
      {"cache_get", R"({"key":"k","ttlSecs":9223372036854775808})",
       "invalid args `ttlSecs` for command `cache_get`: invalid value: integer `9223372036854775808`, expected i64"},
      {"cache_get", R"({"key":"k","ttlSecs":"60"})",
       "invalid args `ttlSecs` for command `cache_get`: invalid type: string \"60\", expected i64"},
      {"onboarding_complete", R"({"interests":["a",1]})",
       "invalid args `interests` for command `onboarding_complete`: invalid type: integer `1`, expected a string"},
      {"onboarding_complete", R"({"interests":"a"})",
       "invalid args `interests` for command `onboarding_complete`: invalid type: string \"a\", expected a sequence"},
      {"brain_complete", R"({"system":"s","prompt":"p","images":[true]})",
       "invalid args `images` for command `brain_complete`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = app().call(c.command, c.body);
    EXPECT_EQ(result.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(result.body, c.text) << c.command << " " << c.body;
    EXPECT_EQ(result.error_code, "invalid_args") << c.command << " " << c.body;
  }
}

TEST_F(ServeTransportTest, ARefusalNamesItsCodeBesideItsText) {
  auto result = app().call("get_provider_key", R"({"provider":"no-such-provider"})");
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(result.body, "Unknown provider.");
  EXPECT_EQ(result.error_code, "unknown_provider");
}

TEST_F(ServeTransportTest, BytePayloadIsRefusedWhereAMemberIsRead) {
  auto result = app().call_bytes("get_project", "abc");
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(result.body,
            "invalid args `id` for command `get_project`: command get_project expected a value for key id but the "
            "IPC call used a bytes payload");
  // Commands without members accept any payload: whatever they answer, it is not a member failure.
  EXPECT_EQ(app().call_bytes("list_projects", "abc").body.rfind("invalid args", 0), std::string::npos);
}

TEST_F(ServeTransportTest, AcceptedMembersReachTheHandler) {
  // A zero age, optional members left out and extra members pass decoding.
  for (const auto& [command, body] : std::vector<std::pair<std::string, std::string>>{
           {"cache_get", R"({"key":"k","ttlSecs":0})"},
           {"set_head", R"({"projectId":"p"})"},
           {"set_head", R"({"projectId":"p","nodeId":null,"name":"extra"})"},
           {"credits_call", R"({"op":"x"})"}}) {
    auto result = app().call(command, body);
    EXPECT_EQ(result.body.rfind("invalid args", 0), std::string::npos) << command << " " << result.body;
  }
}

TEST_F(ServeTransportTest, TheUploadRequestHeaderArrivesAsThePageEncodedIt) {
  // Non-ASCII text in the described request, percent-encoded as the page's client sends it.
  const std::string described =
      R"({"url":"https://uploads.example.org/v1/files?k=1","method":"POST","headers":[["x-note","gr\u00f6\u00dfe 100%"],["x-raw","größe"]]})";
  auto result =
      app().call_bytes("provider_upload", std::string(262145, 'a'), {{"x-talvo-request", percent_encode(described)}});
  EXPECT_EQ(result.status, 400);
  // The command read the request and refused its host: the header was there, whole.
  EXPECT_EQ(result.body, "uploads.example.org is not a provider Talvo can send files to.");
  EXPECT_EQ(result.error_code, "message");
}

TEST_F(ServeTransportTest, RefusesMissingTokenForeignHostAndForeignOrigin) {
  const std::string port = std::to_string(app().port());
  EXPECT_EQ(app().raw("POST", "/ipc/platform", {}, "{}").status, 403);
  EXPECT_EQ(app().raw("POST", "/ipc/platform", {{"x-talvo-token", app().token() + "x"}}, "{}").status, 403);
  // The run answers its own name alone: not the loopback addresses, not localhost, not a guess at
  // a name under .localhost, not its own name on another port.
  const std::string other_name = std::string(26, 'a') + ".localhost:" + port;
  for (const std::string& host : std::vector<std::string>{
           "evil.test:" + port, "evil.test", "127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, other_name,
           app().host_name(), app().host_name() + ":" + std::to_string(app().port() + 1), "x." + app().host()}) {
    EXPECT_EQ(app().raw("POST", "/ipc/platform", {{"x-talvo-token", app().token()}, {"Host", host}}, "{}").status, 403)
        << host;
    EXPECT_EQ(app().raw("GET", "/", {{"Host", host}}).status, 403) << host;
  }
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.test", "http://127.0.0.1:" + port, "http://localhost:" + port,
                                "https://" + app().host(), "http://" + other_name}) {
    EXPECT_EQ(app().raw("POST", "/ipc/platform", {{"x-talvo-token", app().token()}, {"Origin", origin}}, "{}").status,
              403)
        << origin;
  }
  EXPECT_EQ(
      app().raw("POST", "/ipc/platform", {{"x-talvo-token", app().token()}, {"Origin", app().origin()}}, "{}").status,
      200);
}

TEST_F(ServeTransportTest, NeverSendsCorsHeaders) {
  auto res = app().client().Post("/ipc/platform", {{"x-talvo-token", app().token()}, {"Origin", app().origin()}}, "{}",
                                 "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (const auto& [name, value] : res->headers) EXPECT_EQ(name.rfind("Access-Control", 0), std::string::npos) << name;
}

TEST_F(ServeTransportTest, ServesThePageWithItsFallbacks) {
  auto index = app().raw("GET", "/", {});
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(app().raw("GET", "/some/route", {}).body, index.body);
  auto ota = app().raw("GET", "/ota.json", {});
  EXPECT_EQ(ota.content_type, "application/json");
  // A file the bundle lacks is a 404, never the page in its place.
  for (const std::string path : {"/assets/x.css", "/assets/gone.js", "/favicon.ico"}) {
    auto missing = app().raw("GET", path, {});
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, "not found") << path;
  }
}

std::optional<std::string> decoded(const std::string& encoding, const std::string& body, std::size_t size) {
  std::string out(size, '\0');
  if (encoding == "br") {
    std::size_t out_size = size;
    if (BrotliDecoderDecompress(body.size(), reinterpret_cast<const uint8_t*>(body.data()), &out_size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
      return std::nullopt;
    out.resize(out_size);
    return out;
  }
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? std::optional<std::string>(out) : std::nullopt;
}

// Content-hashed files (the page's scripts, the FFmpeg core) may be kept by the browser for good;
// the page and other files are fetched anew. Text and WebAssembly go compressed as the browser
// accepts, the same bytes after decoding.
TEST_F(ServeTransportTest, HashedFilesAreKeptForGoodAndGoCompressedAsTheBrowserAccepts) {
  auto client = app().client();
  client.set_decompress(false);
  // The first answer of the 32 MB core in a coding is made while the request waits; on a busy
  // machine that takes far longer than the client's default five seconds.
  client.set_read_timeout(120, 0);
  const auto get = [&](const std::string& method, const std::string& path, const std::string& accept) {
    auto res = method == "HEAD" ? client.Head(path, {{"Accept-Encoding", accept}})
                                : client.Get(path, {{"Accept-Encoding", accept}});
    // Thrown rather than expected, so a failed request ends the test instead of being read.
    if (!res)
      throw std::runtime_error(method + " " + path + " (" + accept + ") failed: " + httplib::to_string(res.error()));
    return res;
  };
  std::smatch script;
  const std::string page = get("GET", "/", "identity")->body;
  ASSERT_TRUE(std::regex_search(page, script, std::regex(R"re(src="\./(assets/index-[\w-]+\.js)")re")));
  std::string wasm;
  for (const auto& path : EmbeddedAssets().list()) {
    if (std::regex_match(path, std::regex(R"(/ffmpeg/ffmpeg-core-[0-9a-f]{16}\.wasm)"))) wasm = path;
  }
  ASSERT_FALSE(wasm.empty());

  const std::string kept = "public, max-age=31536000, immutable";
  const std::tuple<std::string, std::string> files[] = {{"/" + script[1].str(), kept},
                                                        {wasm, kept},
                                                        {"/", "no-store"},
                                                        {"/some/route", "no-store"},
                                                        {"/ota.json", "no-store"}};
  const std::pair<std::string, std::string> accepts[] = {
      {"identity", ""},   {"gzip, deflate, br, zstd", "br"},
      {"gzip", "gzip"},   {"br;q=0, gzip", "gzip"},
      {"BR", "br"},       {"*", "br"},
      {"*;q=0", ""},      {"gzip;q=0.0, *;q=0.5", "br"},
      {"deflate", ""},    {"x-gzip;q=1", "gzip"},
      {"br;q=0.000", ""},
  };
  for (const auto& [path, caching] : files) {
    const auto plain = get("GET", path, "identity");
    ASSERT_EQ(plain->status, 200) << path;
    for (const auto& [accept, encoding] : accepts) {
      // The header's reading is the same for every file; the core is only sent each way once.
      if (path == wasm && accept != "identity" && accept != "gzip" && accept != "BR") continue;
      const auto res = get("GET", path, accept);
      ASSERT_EQ(res->status, 200) << path << " " << accept;
      EXPECT_EQ(res->get_header_value("Cache-Control"), caching) << path;
      EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding") << path;
      EXPECT_EQ(res->get_header_value("Content-Type"), plain->get_header_value("Content-Type")) << path;
      EXPECT_EQ(res->get_header_value("Content-Encoding"), encoding) << path << " " << accept;
      if (encoding.empty()) {
        EXPECT_EQ(res->body, plain->body) << path << " " << accept;
      } else {
        EXPECT_EQ(decoded(encoding, res->body, plain->body.size()), plain->body) << path << " " << accept;
      }
    }
  }
  // The 32 MB core goes as the embedded copy is kept, at a quarter of its size; that size is
  // announced on HEAD too, without the body.
  EXPECT_LT(get("GET", wasm, "br")->body.size(), get("GET", wasm, "identity")->body.size() / 3);
  const auto head = get("HEAD", wasm, "br");
  EXPECT_EQ(head->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get("GET", wasm, "br")->body.size()));
  EXPECT_TRUE(head->body.empty());
  // A missing file is the plain 404 it always was.
  for (const std::string accept : {"identity", "br", "gzip"}) {
    const auto missing = get("GET", "/assets/gone-0123abcd.js", accept);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not found");
    EXPECT_FALSE(missing->has_header("Content-Encoding"));
    EXPECT_FALSE(missing->has_header("Cache-Control"));
  }
}

// Stored files as the window's file protocol serves them: only the projects folder, only to a
// holder of the run's token, never as active content.
TEST_F(ServeTransportTest, StoredFilesGoOnlyToTheTokenHolderAndOnlyFromTheProjectsFolder) {
  const auto folder = app().data_dir() / "projects" / "p1";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "photo.png", std::ios::binary) << "png bytes";
  std::ofstream(folder / "page.html", std::ios::binary) << "<script>parent.ran = true</script>";
  std::filesystem::create_symlink(app().data_dir() / "talvo.sqlite", folder / "link.png");
  const auto file_path = [](const std::filesystem::path& path) {
    return "/__talvo_file__/" + percent_encode(path.string());
  };
  const std::string photo = file_path(folder / "photo.png");
  const std::string port = std::to_string(app().port());
  const std::string token = "token=" + app().token();

  auto client = app().client();
  auto served = client.Get(photo + "?" + token, {{"Referer", app().origin() + "/?" + token}});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(served->body, "png bytes");
  EXPECT_EQ(served->get_header_value("Content-Security-Policy"), "sandbox; default-src 'none'");
  EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
  auto page = client.Get(file_path(folder / "page.html") + "?" + token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {photo, {{"x-talvo-token", app().token()}}, 200},
      {photo + "?size=1&" + token, {}, 200},
      {photo, {}, 403},
      {photo + "?token=" + app().token() + "x", {}, 403},
      {photo + "?" + token, {{"Referer", "http://evil.test/page"}}, 403},
      {photo + "?" + token, {{"Referer", app().origin() + ".evil.test/"}}, 403},
      {photo + "?" + token, {{"Referer", "http://127.0.0.1:" + port + "/"}}, 403},
      {photo + "?" + token, {{"Origin", "http://evil.test"}}, 403},
      {file_path(app().data_dir() / "talvo.sqlite") + "?" + token, {}, 404},
      {photo + "%2F..%2F..%2F..%2Ftalvo.sqlite?" + token, {}, 404},
      {file_path(folder / "link.png") + "?" + token, {}, 404},
      {file_path(folder / "gone.png") + "?" + token, {}, 404},
      {"/__talvo_file__/etc%2Fpasswd?" + token, {}, 404},
      {"/__talvo_file__/%2?" + token, {}, 404},
  };
  for (const auto& c : cases) {
    auto answer = client.Get(c.target, c.headers);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(answer->body, "not found") << c.target;
    }
  }
  auto posted = client.Post(photo + "?" + token, "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 403);
}

// A browser sends the run's name to ::1 or to 127.0.0.1: the program holds the port on both (or
// the machine has no ::1, which nobody can answer then), and answers its name on each.
TEST_F(ServeTransportTest, TheRunsNameIsThisProgramOnBothLoopbackAddresses) {
  const std::string port = std::to_string(app().port());
  const int relay = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(relay, 0);
  const int on = 1;
  ::setsockopt(relay, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(app().port()));
  const bool relay_bound = ::bind(relay, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int failure = errno;
  ::close(relay);
  EXPECT_FALSE(relay_bound) << "another program took [::1]:" << port;
  if (failure != EADDRINUSE) {
    EXPECT_EQ(failure, EADDRNOTAVAIL);
    return;
  }
  // The program itself answers on ::1, its name only.
  httplib::Client six("::1", app().port());
  six.set_read_timeout(120, 0);
  const auto page = six.Get("/", {{"Host", app().host()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
  const auto other = six.Get("/", {{"Host", "localhost:" + port}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
}

// Each run lives at a name of its own, whatever port it takes, so no port needs a history: the
// records older builds kept of their ports (one with a reconnect key) go, and --port takes a port
// an earlier run served on.
TEST(ServeLifecycleTest, EachRunLivesAtANameOfItsOwn) {
  TempDir home;
  const auto data = home.path() / "data";
  const auto folder = data / "app.talvo.desktop";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "serve-address.json") << R"({"key":")" << std::string(43, 'k') << R"(","port":40404})";
  std::ofstream(folder / "served-ports") << "40404\n";
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", data.string()}};
  // Below the range the system hands out for port 0, so no other test's socket takes it meanwhile.
  int port = 0;
  for (int tried = 0; port == 0 && tried < 1000; ++tried) {
    const int candidate = 20000 + (std::random_device{}() % 12000);
    const int four = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(candidate));
    if (::bind(four, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = candidate;
    ::close(four);
  }
  ASSERT_NE(port, 0);
  std::set<std::string> names;
  for (int run = 0; run < 3; ++run) {
    // The first and the last run take the same port; the one between, one of its own.
    ServeProcess app({}, environment, run == 1 ? 0 : port);
    if (run != 1) {
      EXPECT_EQ(app.port(), port);
    }
    EXPECT_TRUE(names.insert(app.host_name()).second) << app.host_name();
    EXPECT_EQ(app.call("platform").status, 200);
    EXPECT_EQ(app.stop() & 0x7f, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "serve-address.json")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "served-ports")));
}

TEST(ServeLifecycleTest, StopsWithExitCodeZeroOnSigterm) {
  ServeProcess app;
  const int status = app.stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServeLifecycleTest, CreatesTheDataFolderAndDatabase) {
  ServeProcess app;
  EXPECT_TRUE(std::filesystem::is_regular_file(app.data_dir() / "talvo.sqlite"));
}

}  // namespace
}  // namespace talvo::testing
