/*
 * Checks the text and byte rules of an upload without any network. A request header is
 * percent-decoded and read as JSON into a url, a method and headers; the payload becomes a view of
 * bytes; the answer's status and headers become a JSON head with its length in front. Tables of
 * accepted and refused input pin the rules down, and refusal texts are compared word for word.
 */
#include <gtest/gtest.h>

#include "keys/upload_format.hpp"
#include "keys/upload_test_support.hpp"

namespace talvo::testing {
namespace {

// An absent header and an empty one are different inputs: nullopt adds no header at all.
CommandCall call_with(std::optional<std::string> header) {
  CommandCall call;
  call.name = "provider_upload";
  call.payload = RawBody{};
  if (header) call.headers.emplace_back("x-talvo-request", *header);
  return call;
}

TEST(UploadFormat, DecodesHeaderText) {
  // A percent sign without two hex digits stays as written, and so does a plus sign. Decoded bytes
  // that are not UTF-8 become U+FFFD (EF BF BD): one for FF, but three for ED A0 80, because A0
  // cannot follow ED and each byte is then replaced alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b", "a+b"},
      {"a%2Bb", "a+b"},
      {"a%20b", "a b"},
      {"100%", "100%"},
      {"%G1x", "%G1x"},
      {"%4", "%4"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_header_text(in), out) << in;
}

TEST(UploadFormat, ReadsUploadRequests) {
  // Unknown members such as timeout are passed over, and repeated header names keep their order.
  auto full = read_upload_json(R"( {"url":"https://api.fal.ai/x","method":"PUT","timeout":5,
      "headers":[["Authorization","Key k"],["x-a","1"],["x-a","2"]]} )");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, "https://api.fal.ai/x");
  EXPECT_EQ(full->method, "PUT");
  EXPECT_EQ(full->headers, (HeaderList{{"Authorization", "Key k"}, {"x-a", "1"}, {"x-a", "2"}}));

  // The array form gives url, method and optional headers by position.
  auto as_array = read_upload_json(R"(["https://api.x.ai/v1","POST"])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->method, "POST");
  EXPECT_TRUE(as_array->headers.empty());
  auto empty_headers = read_upload_json(R"({"url":"u","method":"m","headers":[]})");
  ASSERT_TRUE(empty_headers);
  EXPECT_TRUE(empty_headers->headers.empty());
  // A skipped member is not looked into.
  EXPECT_TRUE(read_upload_json(R"({"url":"u","method":"m","extra":{"a":1,"a":2}})"));
  // Replacement characters inside a string still read.
  EXPECT_TRUE(read_upload_json(decode_header_text(encode_component(R"({"url":"https://api.fal.ai/)") + "%FF" +
                                                  encode_component(R"(","method":"POST"})"))));

  // Headers may be left out but not null, and each one must be a pair of strings. A repeated url,
  // another letter case, trailing text and a byte order mark are refused as well.
  const std::vector<std::string> unreadable = {
      "",
      R"({"url":"u"})",
      R"({"method":"m"})",
      R"({"url":"u","method":"m","url":"v"})",
      R"({"URL":"u","method":"m"})",
      R"({"url":1,"method":"m"})",
      R"({"url":"u","method":"m","headers":null})",
      R"({"url":"u","method":"m","headers":{}})",
      R"({"url":"u","method":"m","headers":[["a"]]})",
      R"({"url":"u","method":"m","headers":[["a","b","c"]]})",
      R"({"url":"u","method":"m","headers":[["a",1]]})",
      R"({"url":"u","method":"m","headers":[5]})",
      R"(["u"])",
      R"(["u","m",[],1])",
      R"({"url":"u","method":"m"} x)",
      "\xEF\xBB\xBF{\"url\":\"u\",\"method\":\"m\"}",
      R"("https://api.fal.ai")",
  };
  for (const auto& text : unreadable) EXPECT_FALSE(read_upload_json(text)) << text;
}

TEST(UploadFormat, RefusesHeadersWithTheirTexts) {
  // A header that is missing, empty, or holds a raw control or non-ASCII byte counts as not given.
  // Text that passes this but does not read as a request gets the second message.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "The upload did not say where to go."},
      {"", "The upload did not say where to go."},
      {"%7B\x01", "The upload did not say where to go."},
      {"caf\xC3\xA9", "The upload did not say where to go."},
      {"not json", "The upload request could not be read."},
      {encode_component(R"({"url":"u","method":"m","headers":null})"), "The upload request could not be read."},
  };
  for (const auto& [header, text] : cases) {
    auto read = read_upload_header(call_with(header));
    ASSERT_FALSE(read) << header.value_or("<none>");
    EXPECT_EQ(read.error().display_text(), text);
  }
  auto read =
      read_upload_header(call_with(encode_component(R"({"url":"https://api.openai.com/v1?a=1+2","method":"post"})")));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, "https://api.openai.com/v1?a=1+2");
  EXPECT_EQ(read->method, "post");
}

TEST(UploadFormat, ReadsBodyBytes) {
  std::string storage;
  const std::variant<Json, RawBody> raw = RawBody{std::string("\x00\x01", 2)};
  auto bytes = invoke_body_bytes(raw, storage);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string_view("\x00\x01", 2));
  EXPECT_EQ(bytes->data(), std::get<RawBody>(raw).bytes.data()) << "a raw body is used in place";

  auto empty = invoke_body_bytes(RawBody{}, storage);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The parsed array is a temporary that is gone before the next line, so its bytes have to be in
  // storage for the view to be read there.
  auto json = invoke_body_bytes(Json::parse("[0, 255]"), storage);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, std::string_view("\x00\xFF", 2));

  // Only whole numbers from 0 to 255 pass. 1e2 and 1.0 are whole in value but are parsed as
  // floating point, so they are refused.
  for (const auto* text : {"[256]", "[-1]", "[1.5]", "[1e2]", "[1.0]", "\"ab\"", "{}", "[null]", "[[1]]"}) {
    auto refused = invoke_body_bytes(Json::parse(text), storage);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().display_text(), "Expected the file's bytes.");
  }
}

TEST(UploadFormat, HeaderRulesAndTokens) {
  for (const auto* name : {"Host", "HOST", "Content-Length", "transfer-ENCODING", "Cookie", "origin", "Connection"}) {
    EXPECT_TRUE(is_dropped_upload_header(name)) << name;
  }
  // Names are compared whole, so a dropped name inside a longer one does not count.
  for (const auto* name : {"X-Host", "Origin-Trial", "user-agent", "content-type"}) {
    EXPECT_FALSE(is_dropped_upload_header(name)) << name;
  }
  for (const auto* token : {"post", "PATCH", "x-a!#$%&'*+.^_`|~9"}) EXPECT_TRUE(is_token(token)) << token;
  for (const auto* bad : {"", "a b", "a:b", "a\"", "\xC3\xA9", "a/b"}) EXPECT_FALSE(is_token(bad)) << bad;
}

TEST(UploadFormat, WritesTheFramedHead) {
  // Names are lower-cased, repeated names keep their order, and a pair whose value has non-ASCII
  // bytes is left out whole. Quotes and tabs stay and are escaped in the JSON.
  const HeaderList received = {{"Content-Type", "application/json"},
                               {"x-bin", "caf\xC3\xA9"},
                               {"set-cookie", "a=1"},
                               {"set-cookie", "b=\"2\"\t"}};
  const auto pairs = response_header_pairs(received);
  EXPECT_EQ(pairs,
            (HeaderList{{"content-type", "application/json"}, {"set-cookie", "a=1"}, {"set-cookie", "b=\"2\"\t"}}));
  const std::string head = upload_reply_head(201, pairs);
  EXPECT_EQ(
      head,
      R"({"status":201,"headers":[["content-type","application/json"],["set-cookie","a=1"],["set-cookie","b=\"2\"\t"]]})");
  EXPECT_EQ(upload_reply_head(204, {}), R"({"status":204,"headers":[]})");

  std::string framed;
  // 300 is 0x012C, so the length bytes, highest first, are 00 00 01 2C. The length does not count
  // its own four bytes, which makes 304 in all.
  append_framed_head(framed, std::string(300, 'h'));
  ASSERT_EQ(framed.size(), 304u);
  EXPECT_EQ(framed.substr(0, 4), std::string("\x00\x00\x01\x2C", 4));
}

}  // namespace
}  // namespace talvo::testing
