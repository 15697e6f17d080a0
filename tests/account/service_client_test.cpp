/*
 * Drives api_request and api_call against the fake service of the AccountTest fixture: a test
 * queues a reply for a path, makes the call, then inspects what the fake recorded. api_request
 * hands back status, body and retry_after, for error statuses too. api_call narrows that to the
 * JSON body or an error sentence. When no usable response exists, or a request is refused before
 * it is sent, both end in the same connection sentence. Replies must be queued before the call,
 * and recorded requests pile up until they are cleared.
 */
#include <gtest/gtest.h>

#include "account/service_client.hpp"
#include "state/app_state.hpp"
#include "account_fixture.hpp"

namespace talvo::testing {
namespace {

// The token and path are views and the body is a pointer, null for no body, so what the caller
// passes must live until the call has finished.
ServiceRequest request(std::string_view method, std::string_view path, std::optional<std::string_view> token = {},
                       const OrderedJson* body = nullptr) {
  return ServiceRequest{method, path, token, body};
}

using ServiceClientTest = AccountTest;

TEST_F(ServiceClientTest, SendsTheRequestFormWithBearerAndOrderedCompactBody) {
  // OrderedJson keeps insertion order. "b" goes in before "a", so a body with sorted keys would
  // fail the comparison at the end of this test.
  OrderedJson body = OrderedJson::object();
  body["b"] = 1;
  body["a"] = {{"z", "x y"}};
  fake().queue(FakeReply::to("keys/openai").with_status(201).with_body(Json{{"ok", true}}));
  auto reply = api_request(state(), request("PUT", "keys/openai", "tok-1", &body));
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, (Json{{"ok", true}}));

  auto sent = fake().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  // Callers give the path relative to the API root; the client puts "/api/" in front.
  EXPECT_EQ(sent[0].path, "/api/keys/openai");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("user-agent"), "talvo/0.3");
  EXPECT_EQ(sent[0].body, R"({"b":1,"a":{"z":"x y"}})");
}

TEST_F(ServiceClientTest, ARequestWithoutBodyOrTokenCarriesNeither) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    // Without this the second method would find two recorded requests and the size check would
    // fail.
    fake().clear_requests();
    ASSERT_TRUE(api_request(state(), request(method, "events")));
    auto sent = fake().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, method);
    EXPECT_EQ(sent[0].header("content-type"), std::nullopt) << method;
    EXPECT_EQ(sent[0].header("authorization"), std::nullopt) << method;
    EXPECT_EQ(sent[0].body, "");
  }
}

TEST_F(ServiceClientTest, ApiCallTurnsRepliesIntoBodiesOrSentences) {
  // A set ok means the call must succeed. Json(nullptr) is a set value that holds JSON null,
  // unlike {}, which leaves ok empty and expects an error. body is sent as JSON, raw as the exact
  // text.
  struct Case {
    int status;
    std::optional<Json> body;
    std::optional<std::string> raw;
    std::optional<Json> ok;
    std::string error;
  };
  // 299 still succeeds and 300 already fails. A successful reply whose text isn't JSON gives null,
  // not an error. On failure a string "error" member is used even when empty, and anything else
  // gives the general sentence. A 401 adds its prefix to either, so "nope" becomes "unauthorized:
  // The request failed."
  const Case cases[] = {
      {200, Json{{"a", 1}}, {}, Json{{"a", 1}}, ""},
      {204, {}, "", Json(nullptr), ""},
      {200, {}, "", Json(nullptr), ""},
      {200, {}, "<html>hi</html>", Json(nullptr), ""},
      {299, Json{{"a", 2}}, {}, Json{{"a", 2}}, ""},
      {300, Json{{"a", 2}}, {}, {}, "The request failed."},
      {500, Json{{"error", "Service down."}}, {}, {}, "Service down."},
      {500, Json{{"error", 5}}, {}, {}, "The request failed."},
      {500, {}, "Service down.", {}, "The request failed."},
      {400, Json{{"error", ""}}, {}, {}, ""},
      {401, Json{{"error", ""}}, {}, {}, "unauthorized: "},
      {401, Json{{"error", "Token expired."}}, {}, {}, "unauthorized: Token expired."},
      {401, {}, "nope", {}, "unauthorized: The request failed."},
      {404, Json::array({"error"}), {}, {}, "The request failed."},
  };
  for (const auto& c : cases) {
    auto reply = FakeReply::to("me").with_status(c.status);
    if (c.body) reply.with_body(*c.body);
    if (c.raw) reply.with_raw(*c.raw);
    fake().queue(reply);
    auto result = api_call(state(), request("GET", "me", "t"));
    if (c.ok) {
      ASSERT_TRUE(result) << c.status << " " << result.error().display_text();
      EXPECT_EQ(*result, *c.ok) << c.status;
    } else {
      ASSERT_FALSE(result) << c.status;
      EXPECT_EQ(result.error().kind(), AppError::Kind::Msg);
      EXPECT_EQ(result.error().display_text(), c.error) << c.status;
    }
  }
}

TEST_F(ServiceClientTest, ReadsRetryAfterOnlyInItsPlainDecimalForm) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  // Blanks around the number and one leading plus are accepted. 18446744073709551615 is the
  // largest 64-bit value; one more gives no value and does not wrap round to 0. The date form of
  // the header is not converted and also gives none.
  const Case cases[] = {
      {"120", 120},
      {"  120  ", 120},
      {"+120", 120},
      {"\t7", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"1 2", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;

  // A 429 is a reply like others for api_request: the call succeeds and the wait is found in
  // retry_after.
  fake().queue(FakeReply::to("brain").with_status(429).with_header("Retry-After", "120").with_body(Json::object()));
  auto reply = api_request(state(), request("POST", "brain"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 429);
  EXPECT_EQ(reply->retry_after, 120u);
  fake().queue(FakeReply::to("brain").with_status(429).with_header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"));
  EXPECT_EQ(api_request(state(), request("POST", "brain"))->retry_after, std::nullopt);
}

TEST_F(ServiceClientTest, NoResponseIsTheConnectionSentence) {
  const std::string sentence = "Talvo can't reach its servers. Check your connection and try again.";
  fake().queue(FakeReply::to("me").with_drop("before-headers"));
  auto dropped = api_call(state(), request("GET", "me"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().display_text(), sentence);

  // This state borrows the HTTP client but is given no api_base, so there is no address to reach.
  AppState nowhere;
  nowhere.http_client = state().http_client;
  auto empty_base = api_request(nowhere, request("GET", "config"));
  ASSERT_FALSE(empty_base);
  EXPECT_EQ(empty_base.error().display_text(), sentence);

  AppState closed;
  closed.http_client = state().http_client;
  // Nothing is expected to listen on port 1, so the connection fails at once without leaving the
  // machine.
  closed.api_base = "http://127.0.0.1:1";
  EXPECT_EQ(api_request(closed, request("GET", "config")).error().display_text(), sentence);
}

TEST_F(ServiceClientTest, ARedirectToAnotherOriginSendsNothingOnwardAndIsUnreachable) {
  const std::string sentence = "Talvo can't reach its servers. Check your connection and try again.";
  FakeService elsewhere;
  const std::string port = std::to_string(fake().port());
  // Each target differs from the fake's origin in one part. The localhost one leads to the same
  // server, so what counts is the host as written, not the machine it resolves to.
  const std::string targets[] = {
      elsewhere.url() + "/api/auth/refresh",              // another port
      "http://localhost:" + port + "/api/auth/refresh",   // another host name, same server
      "https://127.0.0.1:" + port + "/api/auth/refresh",  // another scheme
  };
  OrderedJson body = {{"refresh_token", "r-secret"}};
  for (const auto& target : targets) {
    // 307 and 308 repeat the method and body, which would carry the refresh token onward. 302
    // usually turns a POST into a GET, but the bearer header could still go along.
    for (const int status : {307, 308, 302}) {
      fake().clear_requests();
      fake().queue(FakeReply::to("auth/refresh").with_status(status).with_header("Location", target));
      auto reply = api_request(state(), request("POST", "auth/refresh", "bearer-secret", &body));
      ASSERT_FALSE(reply) << target << " " << status;
      EXPECT_EQ(reply.error().display_text(), sentence);
      // The localhost target leads back to this fake, so a followed redirect would show up here as
      // a second request.
      EXPECT_EQ(fake().requests().size(), 1u) << target << " " << status;
    }
  }
  fake().queue(FakeReply::to("me").with_status(307).with_header("Location", elsewhere.url() + "/api/me"));
  EXPECT_FALSE(api_request(state(), request("GET", "me", "bearer-secret")));
  // This server stayed up through the whole loop, so the check covers the redirects aimed at it
  // there as well as the GET just made.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ServiceClientTest, ARedirectWithinTheOriginIsFollowed) {
  OrderedJson body = {{"code", "123456"}};
  // A relative Location is resolved against the address of the request. 307 keeps method and body,
  // and since the origin stays the same the bearer token goes along too.
  fake().queue(FakeReply::to("auth/verify").with_status(307).with_header("Location", "/api/auth/verify-again"));
  fake().queue(FakeReply::to("auth/verify-again").with_body(Json{{"ok", true}}));
  auto kept = api_request(state(), request("POST", "auth/verify", "t", &body));
  ASSERT_TRUE(kept) << kept.error().display_text();
  EXPECT_EQ(kept->body, (Json{{"ok", true}}));
  auto sent = fake().requests_to("auth/verify-again");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"code":"123456"})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer t");

  // 303 reads the answer with GET and leaves the body behind.
  fake().queue(FakeReply::to("auth/verify").with_status(303).with_header("Location", fake().url() + "/api/me"));
  fake().queue(FakeReply::to("me").with_body(Json{{"id", "u"}}));
  auto seen = api_request(state(), request("POST", "auth/verify", "t", &body));
  ASSERT_TRUE(seen) << seen.error().display_text();
  EXPECT_EQ(seen->body, (Json{{"id", "u"}}));
  auto me = fake().requests_to("me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].method, "GET");
  EXPECT_EQ(me[0].body, "");
}

TEST_F(ServiceClientTest, ABodyCutShortAnswersItsStatusWithANullBody) {
  // The status arrives with the headers, before the connection drops. It is kept, while the
  // partial body is thrown away and becomes null whatever the status.
  for (const int status : {200, 401, 500}) {
    fake().queue(FakeReply::to("me")
                     .with_status(status)
                     .with_body(Json{{"error", "half of this arrives"}})
                     .with_drop("after-headers"));
    auto reply = api_request(state(), request("GET", "me", "t"));
    ASSERT_TRUE(reply) << status << ": " << reply.error().display_text();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, Json(nullptr)) << status;
  }
  // The null body has no "error" member, so api_call can't show "Service down." and uses the
  // general sentence.
  fake().queue(
      FakeReply::to("me").with_status(500).with_body(Json{{"error", "Service down."}}).with_drop("after-headers"));
  EXPECT_EQ(api_call(state(), request("GET", "me", "t")).error().display_text(), "The request failed.");
}

TEST_F(ServiceClientTest, RefusesUnsafeTokensAndPathsWithoutSending) {
  const std::string sentence = "Talvo can't reach its servers. Check your connection and try again.";
  // A line break inside a token would end the Authorization header and turn the rest into a header
  // of its own. The length 3 in the last entry keeps the NUL byte and the "b" after it; without it
  // the string would stop at "a".
  for (const std::string& token :
       {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\x7F"), std::string("a\0b", 3)}) {
    auto reply = api_request(state(), request("GET", "me", token));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display_text(), sentence);
  }
  EXPECT_TRUE(api_request(state(), request("GET", "me", "tab\tis allowed")));

  // Refused are empty segments (a slash at either end or two in a row), dot segments even when
  // written as "%2e%2E", raw blanks, fragments, backslashes, a full address and incomplete escapes
  // such as "%4".
  for (const char* path : {"", "/me", "me/", "keys//x", "keys/../config", "keys/%2e%2E", "keys/a b", "keys/a#b",
                           "keys/%zz", "keys/%4", "me?x=1#f", "http://evil/x", "keys\\x"}) {
    EXPECT_FALSE(is_valid_service_path(path)) << path;
    EXPECT_FALSE(api_request(state(), request("GET", path))) << path;
  }
  // The one request is the tab token above; none of the refused tokens or paths reached the fake.
  EXPECT_EQ(fake().requests().size(), 1u);
  for (const char* path : {"me", "keys/openai", "managed/poll?request_id=1&x=%2F", "auth/google/start", "keys/a%20b"}) {
    EXPECT_TRUE(is_valid_service_path(path)) << path;
  }
}

TEST_F(ServiceClientTest, PathSegmentsArePercentEncoded) {
  EXPECT_EQ(path_segment("fal"), "fal");
  // The slash is encoded as well, so a value can't add a segment to the path. Characters outside
  // ASCII are encoded byte by byte.
  EXPECT_EQ(path_segment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(path_segment("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(path_segment(".."), "..");  // is_valid_service_path refuses the dot segment
  // service_path encodes each part before joining them with slashes. "../config" turns into the
  // single segment "..%2Fconfig", which is no dot segment and passes. A bare ".." has nothing to
  // encode, so it takes is_valid_service_path to refuse it.
  EXPECT_EQ(service_path({"keys", "../config"}), "keys/..%2Fconfig");
  EXPECT_TRUE(is_valid_service_path(service_path({"keys", "../config"})));
  EXPECT_FALSE(is_valid_service_path(service_path({"keys", ".."})));
}

TEST_F(ServiceClientTest, ABearerTokenGoesToNoPlainHttpAddressBeyondThisMachine) {
  AppState remote;
  remote.http_client = state().http_client;
  // Set directly on the state, this address skips api_base_from_config, which replaces a plain
  // http address of another machine with the built-in one.
  remote.api_base = "http://example.invalid";
  EXPECT_FALSE(api_request(remote, request("GET", "me", "secret-token")));
}

TEST(ReplyStatus, WritesABareDecimalMember) {
  std::string out = "{";
  // The writer appends to text the caller has opened and later closes. The last argument says
  // whether this is the first member: true writes no comma, false puts one in front.
  write_reply_status(out, 200, true);
  out += ",\"body\":null}";
  EXPECT_EQ(out, R"({"status":200,"body":null})");
  std::string second = "{\"a\":1";
  write_reply_status(second, 65535, false);
  EXPECT_EQ(second, R"({"a":1,"status":65535)");
}

}  // namespace
}  // namespace talvo::testing
