/*
 * Drives the HTTP bridge end to end against a TLS server on loopback. A test registers routes on
 * the fake, then passes a request through create, which checks it and returns a handle, send,
 * which returns status and headers, and read_body, which hands out the body piece by piece.
 * Environment variables steer the listed host names to the fake and other names to a trap, so the
 * fake's request log and the trap's counter show what left the bridge. A refusal may come from
 * create, for the address or options given, or from send, for a redirect met on the way.
 */
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "platform/permissions.hpp"
#include "shell/services/http_bridge.hpp"
#include "support/shipped_build.hpp"
#include "support/tls_fake.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

// The same list goes to the fake's constructor and into the connect map. A host that a new test
// should reach must be added here, or its connection ends in the trap.
const std::vector<std::string> kFakeHosts = {"api.fal.ai",
                                             "fal.media",
                                             "a.b.replicate.delivery",
                                             "cdn.x.ai",
                                             "storage.googleapis.com",
                                             "lh3.googleusercontent.com"};

// The providers' hosts go to the TLS fake; any other host to a trap that counts connections.
class HttpBridgeTest : public ::testing::Test {
 protected:
  // The variables belong to the whole process, so two of these tests cannot run side by side in
  // one process. The ports are known here because gtest builds the fixture's members before it
  // calls SetUp.
  void SetUp() override {
    SKIP_WITHOUT_TEST_SEAMS();
    std::string map;
    for (const auto& host : kFakeHosts) map += host + ":443:127.0.0.1:" + std::to_string(fake.port()) + ",";
    // The two leading colons are an empty host and an empty port, which match any destination;
    // they are not the start of an IPv6 address. The entry follows the named hosts as the
    // catch-all.
    map += "::127.0.0.1:" + std::to_string(trap.port());
    ::setenv("TALVO_TEST_CONNECT_TO", map.c_str(), 1);
    ::setenv("TALVO_TEST_CA_FILE", fake.ca_file().c_str(), 1);
  }
  // Left set, the variables would point later tests in this process at ports whose servers are
  // gone. gtest also calls this after a skipped SetUp, where unsetting a name that was never set
  // does no harm.
  void TearDown() override {
    ::unsetenv("TALVO_TEST_CONNECT_TO");
    ::unsetenv("TALVO_TEST_CA_FILE");
  }

  // The rules come from the shared authority, not from a list built here, so a change to its rules
  // can change what these tests should expect.
  const UrlScope& scope() { return *PermissionAuthority::shared().command_scope(1); }

  // `extra` is a copy, so a caller can reuse one config for several addresses. The address is
  // written last and replaces any `url` already in it.
  Result<std::uint64_t> create(const std::string& url, Json extra = Json::object()) {
    extra["url"] = url;
    return bridge.create(extra, scope());
  }

  // Reads the body to its end.
  std::string drain(std::uint64_t rid) {
    std::string body;
    while (true) {
      auto chunk = bridge.read_body(rid);
      // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
      // here and the next line returns before the missing chunk is read.
      EXPECT_TRUE(chunk.has_value()) << (chunk ? "" : chunk.error().display_text());
      if (!chunk) return body;
      // Bytes are added before `done` is looked at, because the last chunk may carry both.
      body += chunk->bytes;
      if (chunk->done) return body;
    }
  }

  // Members are destroyed in reverse order, so the bridge goes before the two servers it talks to.
  // It is also built before SetUp sets the variables, so they have to be read later than its
  // construction.
  TlsFake fake{kFakeHosts};
  ConnectionTrap trap;
  HttpBridge bridge;
};

TEST_F(HttpBridgeTest, StreamsStatusHeadersAndBodyOverTls) {
  // 3,145,745 bytes: the body needs many reads, and the extra 17 bytes keep it from being a whole
  // number of power-of-two pieces, so a lost tail would show.
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  fake.server().Post("/v1/run", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // The reply carries the request's key and body back in one header, so a single comparison,
    // `k-123|hello`, proves that both arrived.
    res.set_header("x-echo", req.get_header_value("x-api-key") + "|" + req.body);
    res.set_content(big, "application/octet-stream");
  });
  Json config;
  // Written in lower case on purpose for the check further down, where the server must have seen
  // `POST`.
  config["method"] = "post";
  // Headers travel as a list of name and value pairs, which, unlike an object, can hold the same
  // name twice.
  config["headers"] = Json::array({Json::array({"x-api-key", "k-123"}), Json::array({"content-type", "text/plain"})});
  config["data"] = Json::array({104, 101, 108, 108, 111});  // "hello", as the page's client sends it
  auto rid = create("https://api.fal.ai/v1/run?model=a%2Fb", config);
  ASSERT_TRUE(rid) << rid.error().display_text();
  auto head = bridge.send(*rid);
  ASSERT_TRUE(head) << head.error().display_text();
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->status_text, "Created");
  // `%2F` must come back as it was written; decoding it would turn the query value into `a/b`.
  EXPECT_EQ(head->url, "https://api.fal.ai/v1/run?model=a%2Fb");
  const auto echo =
      std::find_if(head->headers.begin(), head->headers.end(), [](auto& h) { return h.first == "x-echo"; });
  // Has to be fatal, since the next line reads through the iterator.
  ASSERT_NE(echo, head->headers.end());
  EXPECT_EQ(echo->second, "k-123|hello");
  EXPECT_EQ(drain(*rid), big);
  EXPECT_EQ(fake.requests().at(0).method, "POST");
  // The handle is gone once the body has ended.
  EXPECT_FALSE(bridge.read_body(*rid));
}

TEST_F(HttpBridgeTest, RefusesAddressesOutsideTheAllowListBeforeAnyConnection) {
  const std::string refused[] = {
      "http://api.fal.ai/v1/models",      // plain http
      "https://evil.test/",               // not listed
      "https://evilapi.fal.ai/",          // look-alike prefix
      "https://api.fal.ai.evil.test/",    // listed host as a prefix of another
      "https://api.fal.ai@evil.test/",    // user information naming a listed host
      "https://evil.test@api.fal.ai/",    // user information before a listed host
      "https://user:pw@api.fal.ai/",      // any user information
      "https://x.ai/v1",                  // bare domain of a wildcard entry
      "https://api.fal.ai:8443/",         // another port
      "https://sub.fal.ai/",              // sub-domain of an exact entry
      "https://api.fal.ai./",             // trailing dot
      "https://api.fal.ai\\@evil.test/",  // backslash tricks
      "https:api.fal.ai/",                // no authority
      "ftp://api.fal.ai/",
      "not a url",
  };
  for (const auto& url : refused) {
    // The refusal is expected from create itself, so there is no handle to send and no connection
    // can have been asked for.
    auto rid = create(url);
    ASSERT_FALSE(rid) << url;
    EXPECT_NE(rid.error().display_text().find("does not allow requests"), std::string::npos) << url;
  }
  EXPECT_EQ(trap.connections(), 0);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpBridgeTest, AdmitsListedHostsInAnyCaseAndWildcardSubDomains) {
  fake.server().Get(R"(/.*)",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // The scheme and host compare without regard to case, the fragment is no obstacle, a wildcard
  // covers more than one label (`a.b`), and `:443` is the same as no port for https.
  for (const std::string url : {"HTTPS://API.FAL.AI/v1?q=1#frag", "https://a.b.replicate.delivery/file.png",
                                "https://cdn.x.ai/img", "https://api.fal.ai:443/x"}) {
    auto rid = create(url);
    ASSERT_TRUE(rid) << url;
    auto head = bridge.send(*rid);
    ASSERT_TRUE(head) << url << ": " << head.error().display_text();
    EXPECT_EQ(drain(*rid), "ok");
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST_F(HttpBridgeTest, RedirectToAHostOutsideTheListIsNotFollowed) {
  fake.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://evil.test/steal", 302);
  });
  // `fal.media` is a listed host, so this hop fails on its scheme alone: a redirect is held to the
  // same rule as a first address.
  fake.server().Get("/moved-http", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://fal.media/file", 301);
  });
  for (const std::string path : {"/moved", "/moved-http"}) {
    auto rid = create("https://api.fal.ai" + path);
    ASSERT_TRUE(rid);
    // The first address is allowed, so create succeeds and the refusal only appears once the
    // server has answered.
    auto head = bridge.send(*rid);
    ASSERT_FALSE(head) << path;
    EXPECT_NE(head.error().display_text().find("which the HTTP bridge does not allow"), std::string::npos);
  }
  EXPECT_EQ(trap.connections(), 0);
  // A plain http hop to `fal.media` would use port 80 and count in the trap; this catches one that
  // was raised to https and sent on.
  EXPECT_EQ(fake.requests_for("fal.media"), 0u);
}

TEST_F(HttpBridgeTest, RedirectToAnotherOriginKeepsOnlyTheSafeHeaders) {
  // The chain is `/start` to `/again` on the same host, then to `/result.png` on `fal.media`: one
  // hop that keeps the origin and one that leaves it.
  fake.server().Get("/start", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host").starts_with("api.fal.ai")) res.set_redirect("/again", 307);
  });
  fake.server().Get("/again", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://fal.media/result.png", 302);
  });
  fake.server().Get("/result.png",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("png", "image/png"); });
  Json config;
  // The first six headers are credentials or unknown names and must be dropped at the change of
  // origin; the last four must go through.
  config["headers"] = Json::array({Json::array({"Authorization", "Key secret"}), Json::array({"X-Fal-Key", "k"}),
                                   Json::array({"Fal-Key", "k"}), Json::array({"x-api-key", "k"}),
                                   Json::array({"Cookie", "a=b"}), Json::array({"x-trace", "t"}),
                                   Json::array({"accept", "image/*"}), Json::array({"Accept-Language", "fr"}),
                                   Json::array({"Range", "bytes=0-"}), Json::array({"User-Agent", "page/1"})});
  auto rid = create("https://api.fal.ai/start", config);
  ASSERT_TRUE(rid);
  auto head = bridge.send(*rid);
  ASSERT_TRUE(head) << head.error().display_text();
  EXPECT_EQ(head->url, "https://fal.media/result.png");
  EXPECT_EQ(drain(*rid), "png");
  const auto seen = fake.requests();
  // Index 0 is `/start`, 1 is `/again` and 2 is the other origin; a different count would make the
  // checks below read the wrong request.
  ASSERT_EQ(seen.size(), 3u);
  // The same origin keeps its key; the other origin gets only the safe list.
  EXPECT_EQ(seen[1].path, "/again");
  EXPECT_EQ(seen[1].get_header_value("X-Fal-Key"), "k");
  // The host may be followed by a port, so just the nine characters of `fal.media` are compared.
  EXPECT_EQ(seen[2].host.substr(0, 9), "fal.media");
  for (const char* name : {"Authorization", "X-Fal-Key", "Fal-Key", "x-api-key", "Cookie", "x-trace"}) {
    EXPECT_FALSE(seen[2].has_header(name)) << name;
  }
  // httplib looks header names up without regard to case, so `accept-language` finds what was sent
  // as `Accept-Language`.
  EXPECT_EQ(seen[2].get_header_value("accept"), "image/*");
  EXPECT_EQ(seen[2].get_header_value("accept-language"), "fr");
  EXPECT_EQ(seen[2].get_header_value("range"), "bytes=0-");
  EXPECT_EQ(seen[2].get_header_value("user-agent"), "page/1");
}

TEST_F(HttpBridgeTest, ABodyNeverFollowsARedirectToAnotherOrigin) {
  // 307 and 308 tell a client to repeat the method and body at the new address, so following one
  // would hand the upload to another host. `status` is captured by value because the handler runs
  // after the loop has moved on.
  for (const int status : {307, 308}) {
    fake.server().Post("/upload-" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://storage.googleapis.com/bucket/object", status);
    });
  }
  fake.server().Post("/submit", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://storage.googleapis.com/bucket/result", 302);
  });
  fake.server().Get("/bucket/result",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
  Json config;
  config["method"] = "POST";
  config["headers"] =
      Json::array({Json::array({"X-Fal-Key", "fal-secret"}), Json::array({"content-type", "image/png"})});
  config["data"] = Json::array({1, 2, 3});
  for (const std::string path : {"/upload-307", "/upload-308"}) {
    auto rid = create("https://api.fal.ai" + path, config);
    ASSERT_TRUE(rid);
    auto head = bridge.send(*rid);
    ASSERT_FALSE(head) << path;
    EXPECT_NE(head.error().display_text().find("does not send a body to another host"), std::string::npos)
        << head.error().display_text();
  }
  // Must stay ahead of the `/submit` request, which does reach this host.
  EXPECT_EQ(fake.requests_for("storage.googleapis.com"), 0u);

  // POST answered by 302 turns into a GET without body or key, which may go on.
  auto rid = create("https://api.fal.ai/submit", config);
  ASSERT_TRUE(rid);
  auto head = bridge.send(*rid);
  ASSERT_TRUE(head) << head.error().display_text();
  EXPECT_EQ(drain(*rid), "done");
  const auto seen = fake.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().method, "GET");
  EXPECT_EQ(seen.back().body, "");
  EXPECT_FALSE(seen.back().has_header("X-Fal-Key"));
  // The header described a body that is no longer sent, so it goes along with the body.
  EXPECT_FALSE(seen.back().has_header("content-type"));
}

TEST_F(HttpBridgeTest, SharedTenantHostsReceiveOnlyGet) {
  fake.server().Get(R"(/.*)",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  fake.server().Post("/to-storage", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://lh3.googleusercontent.com/object", 307);
  });
  for (const std::string url : {"https://storage.googleapis.com/bucket/a", "https://lh3.googleusercontent.com/b"}) {
    // HEAD is refused as well: the rule is GET alone, not methods that merely read.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "HEAD"}) {
      auto rid = create(url, Json{{"method", method}});
      ASSERT_FALSE(rid) << method << " " << url;
      EXPECT_NE(rid.error().display_text().find("sends only GET requests"), std::string::npos);
    }
    auto rid = create(url);
    ASSERT_TRUE(rid) << url;
    // The config names no method here, and the request counts as a GET.
    ASSERT_TRUE(bridge.send(*rid)) << url;
    EXPECT_EQ(drain(*rid), "ok");
  }
  // A redirect that would keep a POST (without body) on its way to a shared host stops too.
  auto rid = create("https://api.fal.ai/to-storage", Json{{"method", "POST"}});
  ASSERT_TRUE(rid);
  // create allows a POST to the API host; the 307 keeps the method, so the rule is applied again
  // to the redirect's target.
  auto head = bridge.send(*rid);
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().display_text().find("sends only GET requests"), std::string::npos);
  EXPECT_EQ(fake.requests_for("lh3.googleusercontent.com"), 1u);  // the GET above, nothing more
}

// Keys are for the providers' API hosts: a request straight to shared storage (or a redirect
// on to it) loses every credential header, and one with a key in its query, or to a storage
// path no provider serves results from, never leaves.
TEST_F(HttpBridgeTest, SharedStorageGetsNoCredentials) {
  // httplib takes the first registered route that matches, so this one has to come before the
  // catch-all below or the redirect would never be served.
  fake.server().Get("/v1beta/files/x:download", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://storage.googleapis.com/bucket/x?key=AIza-secret", 302);
  });
  fake.server().Get(R"(/.*)",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // `Range` is the control: it must arrive, which shows that headers are filtered by name and not
  // dropped as a whole.
  const Json credentials = Json::array({Json::array({"Authorization", "Bearer sk-secret"}),
                                        Json::array({"x-goog-api-key", "g-secret"}), Json::array({"X-Fal-Key", "f"}),
                                        Json::array({"Cookie", "s=1"}), Json::array({"Range", "bytes=0-"})});
  for (const std::string url :
       {"https://storage.googleapis.com/bucket/clip.mp4", "https://lh3.googleusercontent.com/v/x"}) {
    auto rid = create(url, Json{{"headers", credentials}});
    // Credential headers do not make create fail; they are left out of what is sent. A key in the
    // query, further down, is refused outright.
    ASSERT_TRUE(rid) << url;
    ASSERT_TRUE(bridge.send(*rid)) << url;
    EXPECT_EQ(drain(*rid), "ok");
    const auto seen = fake.requests().back();
    for (const char* name : {"Authorization", "x-goog-api-key", "X-Fal-Key", "Cookie"}) {
      EXPECT_FALSE(seen.has_header(name)) << name << " to " << url;
    }
    EXPECT_EQ(seen.get_header_value("Range"), "bytes=0-") << url;
  }

  // Two requests have been made by now, so the later check expects three.
  const auto before = fake.requests().size();
  struct Case {
    const char* url;
    const char* refusal;
  };
  // Names are judged after decoding and in any case: `k%65y` is `key`, as is `KEY`. `k` and even
  // an empty name with a value are refused, so looking for well-known key names would not be
  // enough. The last four have no key in the query and fail on their path.
  const Case cases[] = {
      {"https://storage.googleapis.com/bucket/clip.mp4?key=AIza-secret", "does not send keys"},
      {"https://storage.googleapis.com/bucket/clip.mp4?alt=media&KEY=AIza-secret", "does not send keys"},
      {"https://storage.googleapis.com/bucket/clip.mp4?k%65y=AIza-secret", "does not send keys"},
      {"https://lh3.googleusercontent.com/v/x?access_token=ya29-secret", "does not send keys"},
      {"https://lh3.googleusercontent.com/v/x?api_key=secret", "does not send keys"},
      {"https://storage.googleapis.com/bucket/clip.mp4?k=AIza-secret", "does not send keys"},
      {"https://storage.googleapis.com/bucket/clip.mp4?token=sk-secret", "does not send keys"},
      {"https://lh3.googleusercontent.com/v/x?alt=media&auth=sk-secret", "does not send keys"},
      {"https://lh3.googleusercontent.com/v/x?%20key=sk-secret", "does not send keys"},
      {"https://storage.googleapis.com/bucket/clip.mp4?=sk-secret", "does not send keys"},
      {"https://storage.googleapis.com/storage/v1/b/bucket/o", "does not allow requests"},
      {"https://storage.googleapis.com/upload/storage/v1/b/bucket/o", "does not allow requests"},
      {"https://storage.googleapis.com/bucket", "does not allow requests"},
      {"https://storage.googleapis.com/", "does not allow requests"},
  };
  for (const auto& c : cases) {
    auto rid = create(c.url, Json{{"headers", credentials}});
    ASSERT_FALSE(rid) << c.url;
    EXPECT_NE(rid.error().display_text().find(c.refusal), std::string::npos) << rid.error().display_text();
  }
  // A provider that redirects its key on to storage gets the same refusal, before connecting.
  auto rid = create("https://api.fal.ai/v1beta/files/x:download");
  ASSERT_TRUE(rid);
  auto head = bridge.send(*rid);
  // The provider's own address holds no key, so create accepts it; the key turns up in the
  // redirect and stops the transfer there.
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().display_text().find("does not send keys"), std::string::npos);
  EXPECT_EQ(fake.requests().size(), before + 1);  // the provider's answer, nothing on to storage
  // A signed address (its own signature, no key of ours) and the plain read options still read.
  for (const std::string url : {
           "https://storage.googleapis.com/bucket/x",
           "https://storage.googleapis.com/bucket/x?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Credential=sa%2F20260101"
           "&X-Goog-Date=20260101T000000Z&X-Goog-Expires=60&X-Goog-SignedHeaders=host&X-Goog-Signature=abc",
           "https://storage.googleapis.com/bucket/x?GoogleAccessId=sa&Expires=1700000000&Signature=abc%3D",
           "https://storage.googleapis.com/bucket/x?alt=media&generation=17&response-content-type=video%2Fmp4",
           "https://lh3.googleusercontent.com/v/x?alt=media&",
       }) {
    // The trailing `&` in the last address leaves an empty pair, which is accepted, unlike
    // `=sk-secret` above, which has a value without a name.
    rid = create(url);
    ASSERT_TRUE(rid) << url << ": " << rid.error().display_text();
    ASSERT_TRUE(bridge.send(*rid)) << url;
    EXPECT_EQ(drain(*rid), "ok") << url;
  }
}

TEST_F(HttpBridgeTest, PageOptionsCannotWeakenTheTransfer) {
  const std::pair<const char*, Json> options[] = {
      {"proxy", Json{{"all", "http://127.0.0.1:1"}}},
      {"danger", Json{{"acceptInvalidCerts", true}}},
  };
  for (const auto& [key, value] : options) {
    Json config;
    config[key] = value;
    auto rid = create("https://api.fal.ai/", config);
    // The option is refused by name instead of being ignored, so the page learns that it has no
    // effect.
    ASSERT_FALSE(rid) << key;
    EXPECT_EQ(rid.error().display_text(),
              "The HTTP bridge does not accept the client option `" + std::string(key) + "`.");
  }
  Json host_header;
  // A Host header of the page's choosing could name another site than the address that was
  // checked.
  host_header["headers"] = Json::array({Json::array({"Host", "evil.test"})});
  EXPECT_FALSE(create("https://api.fal.ai/", host_header));
  Json bad_body;
  // 104 is a valid byte, 256 is one above the largest.
  bad_body["data"] = Json::array({104, 256});
  EXPECT_FALSE(create("https://api.fal.ai/", bad_body));
  Json injected;
  // The line break would end `x-a` and start a second header, bringing in the Host refused above.
  injected["headers"] = Json::array({Json::array({"x-a", "1\r\nHost: evil.test"})});
  EXPECT_FALSE(create("https://api.fal.ai/", injected));
}

TEST_F(HttpBridgeTest, CertificatesAreAlwaysChecked) {
  fake.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  ::unsetenv("TALVO_TEST_CA_FILE");  // the test authority is no longer trusted
  auto rid = create("https://api.fal.ai/");
  // create looks at the request alone; trust is decided when send connects.
  ASSERT_TRUE(rid);
  EXPECT_FALSE(bridge.send(*rid));
  // The TLS handshake comes before any HTTP, so a rejected certificate means the server saw no
  // request.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpBridgeTest, CancelEndsAStreamingBody) {
  // The flags are shared because the server's thread may still use them after this function has
  // returned.
  auto client_went_away = std::make_shared<std::atomic<bool>>(false);
  auto body_ended = std::make_shared<std::atomic<bool>>(false);
  // Shorter than the 90 seconds waited at the end, so if the cancel closes nothing, the body ends
  // first and the last check reports it.
  const auto safety = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  fake.server().Get("/slow", [client_went_away, body_ended, safety](const httplib::Request&, httplib::Response& res) {
    // Not a text type, so the fake sends each piece at once instead of compressing the whole.
    res.set_chunked_content_provider("application/octet-stream", [=](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a trickle, not a flood
      if (!sink.is_writable()) return false;
      if (std::chrono::steady_clock::now() > safety) {  // ends by itself should the client never go away
        *body_ended = true;
        sink.done();
        return true;
      }
      // Ten bytes about every 20 ms: there is a first piece to read, but the body is far from its
      // end when it is cancelled.
      const bool ok = sink.write("0123456789", 10);
      if (!ok) *client_went_away = true;
      return ok;
    });
  });
  auto rid = create("https://api.fal.ai/slow");
  ASSERT_TRUE(rid);
  ASSERT_TRUE(bridge.send(*rid));
  auto first = bridge.read_body(*rid);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->done);
  EXPECT_TRUE(bridge.cancel_body(*rid));
  EXPECT_FALSE(bridge.read_body(*rid));
  EXPECT_FALSE(*body_ended) << "the cancel waited for the body to end";
  // cancel_body has already removed the handle, so there is nothing left for cancel to find.
  EXPECT_FALSE(bridge.cancel(*rid));
  // The connection closes, so the server's next writes fail long before its body would end.
  EXPECT_TRUE(wait_until([&] { return client_went_away->load() || body_ended->load(); }, std::chrono::seconds(90)));
  EXPECT_TRUE(*client_went_away);
}

TEST_F(HttpBridgeTest, AHandleNeverSentIsDroppedAfterItsLifetime) {
  // Read before the handles are made, so neither is older than this moment says. The offsets of 59
  // and 61 seconds lie on either side of the lifetime.
  const auto created_at = steady_now();
  auto kept = create("https://api.fal.ai/kept");
  auto dropped = create("https://api.fal.ai/never");
  ASSERT_TRUE(kept && dropped);
  fake.server().Get("/kept",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("k", "text/plain"); });
  {
    // The replaced clock lasts until the closing brace, so the real one is back before the later
    // time is set.
    const ScopedSteadyClock just_in_time([created_at] { return created_at + std::chrono::seconds(59); });
    ASSERT_TRUE(bridge.send(*kept));
  }
  const ScopedSteadyClock later([created_at] { return created_at + std::chrono::seconds(61); });
  auto sent = bridge.send(*dropped);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display_text(), "The request handle is not known (it may have ended).");
  // Still readable at 61 seconds: the lifetime ends handles that were not sent, not bodies under
  // way.
  EXPECT_EQ(drain(*kept), "k");
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(trap.connections(), 0);
}

TEST_F(HttpBridgeTest, ABodyThePageStopsReadingFreesItsTransfer) {
  auto client_went_away = std::make_shared<std::promise<void>>();
  // Owned by the fake's handler: its server thread may still write after a failed check ends the test.
  auto piece = std::make_shared<const std::string>(64 * 1024, 'b');
  fake.server().Get("/unread", [piece, client_went_away](const httplib::Request&, httplib::Response& res) {
    // Announces 1 GiB, far more than the buffers on the way can take, so the server's writes have
    // to stall when nobody reads.
    res.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                             [piece, client_went_away](std::size_t, std::size_t, httplib::DataSink& sink) {
                               if (sink.write(piece->data(), piece->size())) return true;
                               // A promise may be fulfilled once; returning false right after ends
                               // the provider, so this line is not reached again.
                               client_went_away->set_value();
                               return false;
                             });
  });
  HttpBridge::Settings settings;
  // A 16 KiB limit is passed by the first 64 KiB piece, and 50 ms of waiting for a reader then
  // ends the transfer, so the test need not wait for the defaults.
  settings.buffer_limit = 16 * 1024;
  settings.reader_wait = std::chrono::milliseconds(50);
  HttpBridge bridge_of_a_page_that_stops(settings);
  // Called directly because the fixture's `create` uses the fixture's own bridge, which has
  // default settings.
  auto rid = bridge_of_a_page_that_stops.create(Json{{"url", "https://api.fal.ai/unread"}}, scope());
  ASSERT_TRUE(rid);
  ASSERT_TRUE(bridge_of_a_page_that_stops.send(*rid));
  // Nothing reads the body: the transfer gives up and closes its connection.
  ASSERT_EQ(client_went_away->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto late = bridge_of_a_page_that_stops.read_body(*rid);
  // The read must fail; an orderly end would pass a cut-off body for a complete one.
  EXPECT_FALSE(late);
}

TEST_F(HttpBridgeTest, CompressedBodiesArriveDecodedWithoutTheirEncodingHeaders) {
  // A text type, which the fake compresses, and 100,000 equal letters shrink to very little, so
  // undecoded bytes could not match.
  const std::string text(100'000, 'a');
  fake.server().Get("/doc",
                    [&](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/plain"); });
  auto rid = create("https://api.fal.ai/doc");
  ASSERT_TRUE(rid);
  auto head = bridge.send(*rid);
  ASSERT_TRUE(head);
  for (const auto& [name, value] : head->headers) {
    // With the body already decoded, this header would invite a second decoding, and the length
    // would count the compressed bytes.
    EXPECT_NE(name, "content-encoding");
    EXPECT_NE(name, "content-length");
  }
  EXPECT_EQ(drain(*rid), text);
}

TEST_F(HttpBridgeTest, ARequestIsSentOnce) {
  fake.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  auto rid = create("https://api.fal.ai/");
  ASSERT_TRUE(rid);
  ASSERT_TRUE(bridge.send(*rid));
  // The body has not been read, so the handle still exists and the error differs from the one for
  // an unknown handle.
  auto again = bridge.send(*rid);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display_text(), "The request was already sent.");
}

}  // namespace
}  // namespace talvo::testing

namespace talvo::testing {
namespace {

// What ships reads none of the test variables: they cannot send a provider's host elsewhere
// nor make the program trust another certificate authority.
TEST(HttpBridgeWithoutSeams, IgnoresTheTestVariables) {
  // The counterpart of the fixture's skip: that one needs a build that reads the variables, this
  // one a build that does not.
  SKIP_UNLESS_SHIPPED_BUILD();
  TlsFake fake({"api.fal.ai"});
  ::setenv("TALVO_TEST_CONNECT_TO", ("::127.0.0.1:" + std::to_string(fake.port())).c_str(), 1);
  ::setenv("TALVO_TEST_CA_FILE", fake.ca_file().c_str(), 1);
  // Built after the variables are set, so reading them at construction would be noticed too.
  HttpBridge bridge;
  Json config;
  config["url"] = "https://api.fal.ai/";
  // Bounds the attempt to connect, since send may find no network at all.
  config["connectTimeout"] = 1500;
  auto rid = bridge.create(config, *PermissionAuthority::shared().command_scope(1));
  ASSERT_TRUE(rid);
  (void)bridge.send(*rid);  // goes wherever the real host is, or nowhere without a network
  ::unsetenv("TALVO_TEST_CONNECT_TO");
  ::unsetenv("TALVO_TEST_CA_FILE");
  // Had the variables been honoured, the connection would have come here with a trusted
  // certificate and left a request; what send returned does not matter.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace talvo::testing
