/*
 * Sends uploads through the forwarding code to a local TLS server that stands in for the
 * providers, both by direct calls in the test process and through a served app's HTTP command.
 * Environment variables redirect the connections: three provider hosts reach the fake, and other
 * hosts reach a trap whose count shows whether anything got out. A reply comes back as a length, a
 * JSON head and the body, which the tests take apart again. Further tests cover refusals,
 * timeouts, replies that break off, and the limits on memory and temporary files.
 */
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "keys/upload_proxy.hpp"
#include "keys/upload_test_support.hpp"
#include "support/shipped_build.hpp"
#include "support/serve_process.hpp"
#include "support/tls_fake.hpp"

namespace talvo::testing {
namespace {

// Both the fake and the redirect entries are built from this list. An upload to an allowed host
// that is not listed here would end up in the trap.
const std::vector<std::string> kProviderHosts = {"api.openai.com", "api.fal.ai", "v3.fal.media"};

struct Framed {
  Json head;
  std::string body;
};

// Takes a reply apart: 4 bytes of head length, the JSON head, then the body.
Framed unframe(const std::string& reply) {
  // The function returns a value, so it cannot use ASSERT; the early return keeps the four reads
  // below inside the string.
  EXPECT_GE(reply.size(), 4u);
  if (reply.size() < 4) return {};
  // The length is stored highest byte first. The cast to unsigned char matters where char is
  // signed: for 00 00 00 80 it gives 128, while a plain char would widen 0x80 to 0xFFFFFF80.
  const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(reply[0])) << 24) |
                 (static_cast<std::uint32_t>(static_cast<unsigned char>(reply[1])) << 16) |
                 (static_cast<std::uint32_t>(static_cast<unsigned char>(reply[2])) << 8) |
                 static_cast<std::uint32_t>(static_cast<unsigned char>(reply[3]));
  // A length past the end is recorded as a failure here, and taking the body at that offset then
  // throws.
  EXPECT_LE(4 + n, reply.size());
  return {Json::parse(reply.substr(4, n)), reply.substr(4 + n)};
}

// Returns the first match and compares by exact case, so callers pass lower-case names, the form
// the head uses. nullopt tells a missing header from an empty one.
std::optional<std::string> head_header(const Json& head, const std::string& name) {
  for (const auto& pair : head["headers"]) {
    if (pair[0] == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// Provider hosts go to the TLS fake; every other host to a trap that counts connections.
class UploadProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SEAMS();
    // Each entry reads host:port:address:port. The last one leaves host and port empty and so
    // covers whatever the entries before it do not name. The variables apply to this whole
    // process, where the direct forward_upload calls run.
    for (const auto& host : kProviderHosts) connect_to_ += host + ":443:127.0.0.1:" + std::to_string(fake.port()) + ",";
    connect_to_ += "::127.0.0.1:" + std::to_string(trap.port());
    ::setenv("TALVO_TEST_CONNECT_TO", connect_to_.c_str(), 1);
    ::setenv("TALVO_TEST_CA_FILE", fake.ca_file().c_str(), 1);
  }
  // Later tests in this process must not inherit the redirects. Unsetting a variable that is
  // already gone does no harm, which matters for the test that removes the CA file itself.
  void TearDown() override {
    ::unsetenv("TALVO_TEST_CONNECT_TO");
    ::unsetenv("TALVO_TEST_CA_FILE");
  }

  // The served app also asks the maker's service for a newer installer at start: that goes to a
  // closed port, so only uploads could reach the fake or the trap.
  std::map<std::string, std::string> seam_environment() const {
    // Port 1 is the closed port. The entry stands ahead of connect_to_, whose catch-all would
    // otherwise lead the app's own request to the trap and spoil its count.
    return {{"TALVO_TEST_CONNECT_TO", "api.talvo.app:443:127.0.0.1:1," + connect_to_},
            {"TALVO_TEST_CA_FILE", fake.ca_file()}};
  }

  // The fake and the trap are members, so they exist and have their ports before SetUp puts those
  // ports into connect_to_. That string starts empty for each test, because googletest builds a
  // new fixture every time.
  TlsFake fake{kProviderHosts};
  ConnectionTrap trap;
  std::string connect_to_;
};

TEST_F(UploadProxyTest, RefusesAddressesAndMethodsBeforeSending) {
  struct Case {
    std::string url;
    std::string method;
    std::string text;
  };
  // Three refusals in turn: text that does not parse as an address, an address that is not plain
  // https on the usual port of a listed host, and a method that is not a token. The second message
  // names just the host, so user names, ports and queries such as key=secret stay out of it.
  // mailto has no host, hence the different wording. The line break in the last method would
  // otherwise start a header line of its own.
  const std::vector<Case> cases = {
      {"api.openai.com/v1/files", "POST", "That is not a web address."},
      {"", "POST", "That is not a web address."},
      {"https://exa mple.com/", "POST", "That is not a web address."},
      {"http://api.openai.com/v1/files", "POST", "api.openai.com is not a provider Talvo can send files to."},
      {"https://user@api.openai.com/v1", "POST", "api.openai.com is not a provider Talvo can send files to."},
      {"https://:pw@api.openai.com/v1", "POST", "api.openai.com is not a provider Talvo can send files to."},
      {"https://api.openai.com:8443/v1", "POST", "api.openai.com is not a provider Talvo can send files to."},
      {"https://api.openai.com./v1", "POST", "api.openai.com. is not a provider Talvo can send files to."},
      {"https://example.com/upload?key=secret", "POST", "example.com is not a provider Talvo can send files to."},
      {"https://fal.media.evil.com/", "PUT", "fal.media.evil.com is not a provider Talvo can send files to."},
      {"https://googleusercontent.com/x", "GET", "googleusercontent.com is not a provider Talvo can send files to."},
      {"mailto:someone@example.com", "POST", "That address is not a provider Talvo can send files to."},
      {"https://api.openai.com/v1/files", "", "Unknown request method."},
      {"https://api.openai.com/v1/files", "PO ST", "Unknown request method."},
      {"https://api.openai.com/v1/files", "POST\r\nX-A: 1", "Unknown request method."},
  };
  for (const auto& c : cases) {
    auto reply = forward_upload(UploadRequest{c.url, c.method, {}}, "body");
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().display_text(), c.text) << c.url;
  }
  // The fake covers the listed hosts and the trap the rest, so together they show that a refusal
  // comes before any connection to either.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(trap.connections(), 0);
}

TEST_F(UploadProxyTest, AllowedHostsFollowTheBridgeList) {
  // fal.media is allowed by itself and with subdomains of any depth, while googleusercontent.com
  // needs a subdomain. The refused list shows that an allowed name must end the host:
  // x.ai.example.com only begins with one.
  for (const auto* host : {"api.openai.com", "fal.media", "v3.fal.media", "a.b.fal.media", "x.googleusercontent.com",
                           "storage.googleapis.com", "cdn.x.ai", "api.wavespeed.ai"}) {
    EXPECT_TRUE(upload_host_allowed(host)) << host;
  }
  for (const auto* host : {"", "googleusercontent.com", "x.ai.example.com", "openai.com", "api.openai.com."}) {
    EXPECT_FALSE(upload_host_allowed(host)) << host;
  }
  // The cut is at the first question mark, so a second one inside the query changes nothing.
  EXPECT_EQ(without_query("https://a/b?key=1?x"), "https://a/b");
  EXPECT_EQ(without_query("https://a/b"), "https://a/b");
}

TEST_F(UploadProxyTest, ForwardsMethodHeadersAndBodyAndFramesTheReply) {
  std::string received;  // the fake's log holds no bodies
  fake.server().Post("/v1/files", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    res.status = 201;
    res.set_header("x-got", std::to_string(req.body.size()));
    res.set_header("x-binary", "caf\xC3\xA9");
    res.set_content("{\"id\":\"file-1\"}", "application/json");
  });
  const std::string body(64 * 1024, 'b');
  // The address uses capitals, the default port and a fragment: it must still match the list, and
  // the fake must see a plain lower-case host and a path without #part. Host, COOKIE and
  // content-length are to be dropped, while the repeated and the empty header are ordinary ones.
  UploadRequest request{"https://API.OpenAI.com:443/v1/files#part",
                        "POST",
                        {{"Authorization", "Bearer sk-1"},
                         {"Host", "evil.example"},
                         {"COOKIE", "a=1"},
                         {"content-length", "1"},
                         {"User-Agent", "page/1"},
                         {"x-twice", "1"},
                         {"X-Twice", "2"},
                         {"x-empty", ""}}};
  auto reply = forward_upload(request, body);
  ASSERT_TRUE(reply) << reply.error().display_text();
  const auto framed = unframe(*reply);
  EXPECT_EQ(framed.head["status"], 201);
  EXPECT_EQ(head_header(framed.head, "x-got"), std::to_string(body.size()));
  // The value holds non-ASCII bytes, which the JSON head does not carry, so the pair is missing
  // from it.
  EXPECT_EQ(head_header(framed.head, "x-binary"), std::nullopt);
  EXPECT_EQ(framed.body, "{\"id\":\"file-1\"}");

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/files");
  EXPECT_EQ(seen[0].host, "api.openai.com");
  EXPECT_TRUE(received == body) << "the body arrives unchanged";
  EXPECT_EQ(seen[0].get_header_value("Authorization"), "Bearer sk-1");
  EXPECT_EQ(seen[0].get_header_value("User-Agent"), "page/1");
  // The page named no Accept, so the default is filled in. Content-Length is the real 65536, not
  // the 1 the page gave. Content-Type and Expect were not in the request either, and those must
  // not be added.
  EXPECT_EQ(seen[0].get_header_value("Accept"), "*/*");
  EXPECT_EQ(seen[0].get_header_value("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(seen[0].has_header("Cookie"));
  EXPECT_FALSE(seen[0].has_header("Content-Type"));
  EXPECT_FALSE(seen[0].has_header("Expect"));
  // httplib's header map ignores case, so this counts x-twice and X-Twice together: both values
  // were sent.
  EXPECT_EQ(seen[0].headers.count("x-twice"), 2u);
}

TEST_F(UploadProxyTest, HandsBackEveryStatusUnchangedAndFollowsNoRedirect) {
  fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  // The target is on a host that also leads to the fake, so a followed redirect would show up as
  // one more request there.
  fake.server().Put("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "https://api.fal.ai/elsewhere");
  });
  fake.server().Delete("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  auto missing = forward_upload({"https://api.fal.ai/missing", "GET", {}}, "");
  ASSERT_TRUE(missing) << missing.error().display_text();
  EXPECT_EQ(unframe(*missing).head["status"], 404);
  EXPECT_EQ(unframe(*missing).body, "no such file");

  auto moved = forward_upload({"https://api.fal.ai/moved", "PUT", {{"accept", "application/json"}}}, "x");
  ASSERT_TRUE(moved);
  EXPECT_EQ(unframe(*moved).head["status"], 302);
  EXPECT_EQ(head_header(unframe(*moved).head, "location"), "https://api.fal.ai/elsewhere");

  auto empty = forward_upload({"https://v3.fal.media/empty", "DELETE", {}}, "");
  ASSERT_TRUE(empty);
  const auto framed = unframe(*empty);
  EXPECT_EQ(framed.head["status"], 204);
  EXPECT_TRUE(framed.body.empty());
  // Nothing follows the head: the reply is exactly the four length bytes and the head's own text.
  EXPECT_EQ(empty->size(), 4 + to_json_text(framed.head).size());

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The calls ran one after another, so index 1 is the PUT. Its own accept value takes the place
  // of the default.
  EXPECT_EQ(seen[1].get_header_value("Accept"), "application/json");
  // The two are /missing and /moved; the DELETE went to v3.fal.media.
  EXPECT_EQ(fake.requests_for("api.fal.ai"), 2u) << "the redirect is not followed";
}

TEST_F(UploadProxyTest, SendingFailuresNameTheAddressWithoutItsQuery) {
  // An invalid header pair: nothing is sent.
  auto bad_name = forward_upload({"https://api.fal.ai/x?key=secret", "POST", {{"bad name", "v"}}}, "b");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().display_text(), "error sending request for url (https://api.fal.ai/x)");
  // Sent as it stands, this value would end its line and add a second header, x-b.
  auto bad_value = forward_upload({"https://api.fal.ai/x", "POST", {{"x-a", "v\r\nx-b: 1"}}}, "b");
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().display_text(), "error sending request for url (https://api.fal.ai/x)");
  EXPECT_TRUE(fake.requests().empty());

  // A certificate the program does not trust.
  ::unsetenv("TALVO_TEST_CA_FILE");
  // Without the CA file the fake's certificate does not verify, so the call fails while
  // connecting. The address in the message has lost its query, and the key with it.
  auto untrusted = forward_upload({"https://api.openai.com/v1/files?key=sk-secret", "POST", {}}, "b");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().display_text(), "error sending request for url (https://api.openai.com/v1/files)");
  EXPECT_EQ(untrusted.error().display_text().find("sk-secret"), std::string::npos);
}

TEST_F(UploadProxyTest, ABodyThatBreaksOffIsAnHttpError) {
  fake.server().Post("/partial", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // The head promises 1000 bytes. The first call, at offset 0, writes 10 of them; the next comes
    // with offset 10 and returns false, which makes the server drop the connection.
    res.set_content_provider(1000, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection drops mid-body
                               sink.write("0123456789", 10);
                               return true;
                             });
  });
  auto reply = forward_upload({"https://api.fal.ai/partial?key=sk-secret", "POST", {}}, "b");
  ASSERT_FALSE(reply);
  // The head had already arrived, so this is an Http error with its own wording, unlike the
  // failures to send above.
  EXPECT_EQ(reply.error().kind(), AppError::Kind::Http);
  EXPECT_EQ(reply.error().display_text(),
            "http error: request or response body error for url (https://api.fal.ai/partial)");
}

TEST_F(UploadProxyTest, TimeOutsBeforeAndDuringTheBody) {
  // The fake holds its head, or the rest of its body, until both calls have given up.
  std::promise<void> release;
  // A shared future can be copied into both handlers, and one set_value lets both go.
  const std::shared_future<void> released = release.get_future().share();
  fake.server().Post("/slow-head", [released](const httplib::Request&, httplib::Response& res) {
    // The wait has an end of its own, so a handler cannot hang for good if the release never
    // comes.
    released.wait_for(std::chrono::seconds(60));
    res.set_content("late", "text/plain");
  });
  fake.server().Post("/slow-body", [released](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      // Five of the 100 promised bytes go out at once. The next call, at offset 5, waits for the
      // release and then returns false, so the body is never completed.
      if (offset == 0) {
        sink.write("early", 5);
      } else {
        released.wait_for(std::chrono::seconds(60));
      }
      return offset == 0;
    });
  });
  // Long enough for the head to arrive on a busy machine; both wait it out side by side.
  const auto limit = std::chrono::seconds(3);
  // Each call gets a thread of its own, so the two limits of three seconds run together instead of
  // adding up to six.
  auto head_call = std::async(std::launch::async, [&] {
    return forward_upload({"https://api.fal.ai/slow-head?key=sk-secret", "POST", {}}, "b", limit);
  });
  auto body_call = std::async(std::launch::async, [&] {
    return forward_upload({"https://api.fal.ai/slow-body", "POST", {}}, "b", limit);
  });
  auto head = head_call.get();
  auto body = body_call.get();
  // Comes after both get() calls, so neither handler can answer in time, and before the asserts,
  // so the handlers are let go even when one of those fails.
  release.set_value();
  ASSERT_FALSE(head);
  // A timeout before the head is reported as a failure to send, with "timed out" beside the
  // address. Once the head is in, as in the other call, it is an Http error.
  EXPECT_EQ(head.error().display_text(), "error sending request for url (https://api.fal.ai/slow-head, timed out)");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), AppError::Kind::Http);
}

// What memory measures depends on the allocator: these also run on the system's (see shipped_build.hpp).
class UploadProxyPeakMemoryTest : public UploadProxyTest {};

TEST_F(UploadProxyPeakMemoryTest, RepliesPastTheLimitAreRefusedNotHeld) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string piece(kMiB, 'r');
  // A gigabyte announced up front is refused at the head, before any of it is taken in.
  fake.server().Post("/announced", [&](const httplib::Request&, httplib::Response& res) {
    // The length goes into the head as 1 GiB, while the handler hands out at most one 1 MiB piece
    // per call.
    res.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               sink.write(piece.data(), std::min(length, piece.size()));
                               return offset < (std::size_t{1} << 30);
                             });
  });
  // A reply of no announced length is cut off once it passes the limit.
  fake.server().Post("/unannounced", [&](const httplib::Request&, httplib::Response& res) {
    // sent lives inside the provider, which is made anew for each request. The provider stops by
    // returning false only after it has offered more than the limit plus 1 MiB, so the limit is
    // certain to be crossed first.
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                       if (sent > kUploadReplyLimit + kMiB) return false;
                                       sent += piece.size();
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  // The fake runs in this same process, so its buffers count too. The reading is taken after piece
  // has been allocated.
  const std::size_t before = peak_memory();
  auto announced = forward_upload({"https://api.fal.ai/announced", "POST", {}}, "b");
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().display_text(), kUploadReplyTooLargeText);
  // 64 MiB leaves room for buffers but is far below the announced gigabyte. This has to be checked
  // before the second call, which may take in data up to the limit.
  EXPECT_LT(peak_memory(), before + 64 * kMiB);
  auto unannounced = forward_upload({"https://api.fal.ai/unannounced", "POST", {}}, "b");
  ASSERT_FALSE(unannounced);
  EXPECT_EQ(unannounced.error().display_text(), kUploadReplyTooLargeText);
}

// Replies that wait in temporary files share one budget for as long as their answers live: a
// reply past it is refused with its text and leaves nothing, and the room comes back once an
// answer is gone.
TEST_F(UploadProxyTest, RepliesWaitingInTemporaryFilesShareOneBudget) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kReply = 8 * kMiB;  // past what one reply may hold in memory
  const std::string piece(kMiB, 'd');
  fake.server().Post("/large", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                       // done() after exactly eight pieces ends the chunked reply
                                       // properly, so the client sees a complete body and not a
                                       // broken one.
                                       if (sent == kReply) {
                                         sink.done();
                                         return true;
                                       }
                                       sent += piece.size();
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  TempDir temporary;
  // One 8 MiB reply fits in 12 MiB and two do not. spill keeps a pointer to this budget, and
  // waiting files give their room back to it, so it is declared ahead of the replies and outlives
  // them.
  SpillBudget budget(12 * kMiB);
  const ReplySpill spill{temporary.path(), &budget};
  const UploadRequest request{"https://api.fal.ai/large", "POST", {}};

  auto first = forward_upload_reply(request, UploadBody{"b"}, spill);
  ASSERT_TRUE(first) << first.error().display_text();
  ASSERT_TRUE(first->file);
  // The budget is charged with the size of the file, and the first reply still holds its share
  // while the second is tried.
  EXPECT_EQ(budget.in_use(), first->file->size);
  auto second = forward_upload_reply(request, UploadBody{"b"}, spill);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display_text(), kUploadSpillFullText);
  EXPECT_EQ(budget.in_use(), first->file->size) << "a refused reply kept its share";

  // Dropping the file is what returns the room; the reply object itself lives on.
  first->file.reset();
  EXPECT_EQ(budget.in_use(), 0u);
  auto third = forward_upload_reply(request, UploadBody{"b"}, spill);
  ASSERT_TRUE(third) << third.error().display_text();
  ASSERT_TRUE(third->file);
  EXPECT_GT(third->file->size, kReply);
  third->file.reset();
  EXPECT_EQ(budget.in_use(), 0u);
  // Neither the two finished replies nor the refused one may leave a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST_F(UploadProxyTest, ThroughTheBrowserTransport) {
  std::string received;
  fake.server().Put("/upload/big", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    res.status = 200;
    res.set_header("x-method", req.method);
    res.set_content(req.body.substr(0, 16) + "|" + std::to_string(req.body.size()), "text/plain");
  });
  ServeProcess app({}, seam_environment());
  // The three extra bytes keep the size from being a multiple of any likely buffer size. Since 7
  // and 256 share no factor, i * 7 runs through all 256 byte values, zero included, so text
  // handling along the way would damage the body.
  std::string big(5 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string head = encode_component(
      R"({"url":"https://v3.fal.media/upload/big?token=abc","method":"PUT","headers":[["Content-Type","video/mp4"],["Origin","https://evil.example"]]})");
  auto result = app.call_bytes("provider_upload", big, {{"x-talvo-request", head}});
  ASSERT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(result.content_type, "application/octet-stream");
  const auto framed = unframe(result.body);
  EXPECT_EQ(framed.head["status"], 200);
  EXPECT_EQ(head_header(framed.head, "x-method"), "PUT");
  // The first 16 bytes begin with a zero byte, so the reply's body has to survive as binary too.
  // The size after the bar is 5242883.
  EXPECT_TRUE(framed.body == big.substr(0, 16) + "|" + std::to_string(big.size()));
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/upload/big");
  // Comparing inside EXPECT_TRUE keeps a failure from printing both five-megabyte strings.
  EXPECT_TRUE(received == big) << "the body arrives unchanged";
  EXPECT_EQ(seen[0].get_header_value("Content-Type"), "video/mp4");
  EXPECT_FALSE(seen[0].has_header("Origin"));

  // The same refusals as in the direct calls, here as status 400 with the text as the body. %7B
  // decodes to a single opening brace, which is present but unreadable, so it gets the second
  // message and not the first.
  const std::vector<std::pair<httplib::Headers, std::string>> refused = {
      {{}, "The upload did not say where to go."},
      {{{"x-talvo-request", ""}}, "The upload did not say where to go."},
      {{{"x-talvo-request", "%7B"}}, "The upload request could not be read."},
      {{{"x-talvo-request", encode_component(R"({"url":"ftp://api.fal.ai/x","method":"PUT"})")}},
       "api.fal.ai is not a provider Talvo can send files to."},
      {{{"x-talvo-request", encode_component(R"({"url":"nowhere","method":"PUT"})")}}, "That is not a web address."},
      {{{"x-talvo-request", encode_component(R"({"url":"https://api.fal.ai/x","method":""})")}},
       "Unknown request method."},
  };
  for (const auto& [headers, text] : refused) {
    auto refusal = app.call_bytes("provider_upload", "x", headers);
    EXPECT_EQ(refusal.status, 400);
    EXPECT_EQ(refusal.body, text);
  }
  // Sends the payload as JSON instead of raw bytes: 300 does not fit in a byte. raw is given the
  // token header explicitly.
  auto json_bytes = app.raw("POST", "/ipc/provider_upload",
                            {{"x-talvo-token", app.token()},
                             {"x-talvo-request", encode_component(R"({"url":"https://api.fal.ai/x","method":"PUT"})")}},
                            "[1, 300]");
  EXPECT_EQ(json_bytes.status, 400);
  EXPECT_EQ(json_bytes.body, "Expected the file's bytes.");
  // Still the one request from the successful upload; the refused ones never got as far as the
  // fake.
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(trap.connections(), 0);
}

// Replies of no announced length, several at once, do not pile up in memory: each goes to the
// page as it came, byte for byte, and the process stays near its idle size.
TEST_F(UploadProxyPeakMemoryTest, UnannouncedRepliesAtOnceKeepPeakMemoryFlat) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kReply = 96 * kMiB;
  constexpr int kReplies = 4;
  // The pattern repeats every 251 bytes, a prime that does not divide the usual buffer sizes, so a
  // lost, doubled or swapped block puts the bytes after it out of step.
  const auto byte_at = [](std::size_t offset) { return static_cast<char>((offset * 131) % 251); };
  std::string piece(kMiB, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = byte_at(i);
  fake.server().Post("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                       if (sent == kReply) {
                                         sink.done();
                                         return true;
                                       }
                                       // Pieces start where the last one ended, so the pattern runs on across them.
                                       std::string next(kMiB, '\0');
                                       for (std::size_t i = 0; i < next.size(); ++i) next[i] = byte_at(sent + i);
                                       sent += next.size();
                                       return sink.write(next.data(), next.size());
                                     });
  });
  TempDir temporary;
  auto environment = measured_program_environment(seam_environment());
  // Points the app's temporary files at a directory of this test, so the last check can see what
  // is left there.
  environment["TMPDIR"] = temporary.path().string();
  ServeProcess app({}, environment);
  // The app has answered one command before its memory is read, so its start is part of the
  // baseline.
  EXPECT_EQ(app.call("platform").status, 200);
  // Read by process id: the fake and the callers live in the test process, and their memory must
  // not count.
  const std::size_t before = peak_memory(std::to_string(app.pid()));

  const std::string head = encode_component(R"({"url":"https://api.fal.ai/stream","method":"POST","headers":[]})");
  // intact starts true and can only turn false. body_bytes is both the count and the offset of the
  // next expected byte.
  struct Outcome {
    int status = 0;
    std::uint64_t body_bytes = 0;
    bool intact = true;
  };
  // Sized before the threads start, so the references into it stay valid, and each thread writes
  // to its own element without a lock.
  std::vector<Outcome> outcomes(kReplies);
  std::vector<std::thread> callers;
  for (int i = 0; i < kReplies; ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run.
    callers.emplace_back([&, i] {
      auto& outcome = outcomes[i];
      std::string framed;  // the frame's length and head; the body is checked as it passes
      std::uint64_t head_end = 0;
      auto client = app.client();
      client.set_read_timeout(300, 0);
      httplib::Request request;
      request.method = "POST";
      request.path = "/ipc/provider_upload";
      request.headers = {{"x-talvo-token", app.token()}, {"x-talvo-request", head}};
      request.body = "b";
      // Has to follow the assignment to headers, which would replace it.
      request.set_header("Content-Type", "application/octet-stream");
      // Takes the reply as it arrives instead of letting httplib gather 96 MiB per caller. Pieces
      // can be cut anywhere, even inside the length or the head, so framed and head_end carry the
      // progress from one call to the next.
      request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        std::string_view rest(data, length);
        if (head_end == 0 || framed.size() < head_end) {
          // While head_end is 0, the length itself is still being collected: with 2 of its 4 bytes
          // in, 2 more are wanted. After that the rest of the head is: with head_end 104 and 60
          // bytes in, 44 are wanted.
          const auto wanted = head_end == 0 ? 4 - std::min<std::size_t>(framed.size(), 4) : head_end - framed.size();
          const auto take = std::min<std::size_t>(wanted, rest.size());
          framed.append(rest.substr(0, take));
          rest.remove_prefix(take);
          if (head_end == 0 && framed.size() == 4) {
            // head_end counts from the start of the reply, the four length bytes included: 00 00
            // 00 64 gives 104.
            head_end = 4 + ((static_cast<std::uint64_t>(static_cast<unsigned char>(framed[0])) << 24) |
                            (static_cast<std::uint64_t>(static_cast<unsigned char>(framed[1])) << 16) |
                            (static_cast<std::uint64_t>(static_cast<unsigned char>(framed[2])) << 8) |
                            static_cast<unsigned char>(framed[3]));
            // The same piece often holds head bytes too. They have to be taken out here, or the
            // loop below would check them as body.
            const auto more = std::min<std::size_t>(head_end - 4, rest.size());
            framed.append(rest.substr(0, more));
            rest.remove_prefix(more);
          }
        }
        // After the first wrong byte the && no longer evaluates its right side, so body_bytes
        // stops one past the offset of that byte.
        for (const char c : rest) outcome.intact = outcome.intact && c == byte_at(outcome.body_bytes++);
        return true;
      };
      httplib::Response response;
      httplib::Error error = httplib::Error::Success;
      // If sending fails, status stays 0 and the check on it below fails.
      if (client.send(request, response, error)) outcome.status = response.status;
      // head_end is 0 when the length never arrived whole, and 4 would mean an empty head; neither
      // can be parsed. A head that was cut short counts as damage as well.
      if (head_end > 4 && framed.size() == head_end) {
        outcome.intact = outcome.intact && Json::parse(framed.substr(4))["status"] == 200;
      } else {
        outcome.intact = false;
      }
    });
  }
  // The outcomes may be read only after every thread has been joined.
  for (auto& caller : callers) caller.join();
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body_bytes, kReply);
    EXPECT_TRUE(outcome.intact);
  }
  // Four whole replies would add 384 MiB; only fixed buffers and the shared budget are added.
  EXPECT_LT(peak_memory(std::to_string(app.pid())), before + 64 * kMiB);
  // What waited on disk had no name and is gone with its answer.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace
}  // namespace talvo::testing
