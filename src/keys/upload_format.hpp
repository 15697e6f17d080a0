#pragma once
#include <functional>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/command.hpp"
#include "platform/http_client.hpp"

namespace talvo {

inline constexpr std::string_view kUploadRequestHeader = "x-talvo-request";
inline constexpr std::string_view kUploadNoHeaderText = "The upload did not say where to go.";
inline constexpr std::string_view kUploadUnreadableText = "The upload request could not be read.";
inline constexpr std::string_view kExpectedBytesText = "Expected the file's bytes.";

// Request headers that never reach the provider.
inline constexpr std::array<std::string_view, 6> DROPPED_UPLOAD_HEADERS = {
    "host", "cookie", "origin", "connection", "content-length", "transfer-encoding"};

// Where a large provider request goes, as the page describes it.
struct UploadRequest {
  std::string url;
  std::string method;
  HeaderList headers;
};

// Percent escapes become bytes (a '%' without two hex digits stays); invalid UTF-8 becomes U+FFFD.
std::string decode_header_text(std::string_view value);

// Reads the decoded text as an UploadRequest: an object with url, method and optional headers
// (other members skipped, none twice), or the array [url, method, headers?].
std::optional<UploadRequest> read_upload_json(std::string_view text);

// The request described by the call's x-talvo-request header, or the refusal of that header.
Result<UploadRequest> read_upload_header(const CommandCall& call);

// The body bytes of a call: its raw payload, or a JSON array of byte values. The raw payload
// is answered in place; `storage` holds the bytes only when they came as JSON.
Result<std::string_view> invoke_body_bytes(const std::variant<Json, RawBody>& payload, std::string& storage);

// Hands the body of a call to `take` piece by piece, in order: a streamed raw body as it
// arrives, any other body as invoke_body_bytes gives it. The first failure (the body's, or
// take's own) ends the walk and is answered.
using BodyPieceTaker = std::function<Result<void>(std::string_view)>;
Result<void> for_each_body_piece(const std::variant<Json, RawBody>& payload, const BodyPieceTaker& take);

// Size of the pieces a streamed body is read in.
inline constexpr std::size_t kBodyPiece = std::size_t{1} << 20;

// RFC 9110 token characters, as HTTP methods and field names use them.
bool is_token(std::string_view text);
bool is_dropped_upload_header(std::string_view name);

// The reply's header lines for the head: lower-case names, only values of tab and visible ASCII.
HeaderList response_header_pairs(const HeaderList& headers);
// The compact JSON head {"status":N,"headers":[[name,value],...]}.
std::string upload_reply_head(std::uint16_t status, const HeaderList& pairs);
// Appends the head's length as 4 big-endian bytes, then the head.
void append_framed_head(std::string& out, std::string_view head);

}  // namespace talvo
