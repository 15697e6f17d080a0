#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/json_text.hpp"

namespace talvo {

struct AppState;

inline constexpr std::string_view kUnreachableText =
    "Talvo can't reach its servers. Check your connection and try again.";
inline constexpr std::string_view kRequestFailedText = "The request failed.";

// One call to the maker's service. `path` lies below /api/ (no leading '/'), a query at its
// end; build it from path_segment so outside values cannot change which resource is meant.
struct ServiceRequest {
  std::string_view method = "GET";
  std::string_view path;
  std::optional<std::string_view> token;
  const OrderedJson* body = nullptr;  // sent with its members in insertion order
};

struct ServiceReply {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;
  Json body;         // null when empty, cut short or not JSON
  std::string text;  // the body as received, for a caller that must keep its member order
};

// Sends the request and answers the reply whatever its status; fails only when no response
// arrived (or the request was refused before sending), with kUnreachableText.
Result<ServiceReply> api_request(const AppState& state, const ServiceRequest& request);

// Whether a failure is api_request's "no response arrived": the service may still have acted.
bool is_unreachable(const AppError& error);

// The body of a 2xx reply; any other status becomes a Msg from the reply's "error" text,
// behind "unauthorized: " for 401.
Result<Json> api_call(const AppState& state, const ServiceRequest& request);

// Appends the member "status":N to a JSON object being written, with a comma unless first.
void write_reply_status(std::string& out, std::uint16_t status, bool first_member);

// A path segment with every byte other than ASCII letters, digits and -._~ percent-encoded.
std::string path_segment(std::string_view value);
// Segments joined by '/', each encoded by path_segment.
std::string service_path(std::initializer_list<std::string_view> segments);

// Whether a path may be sent: non-empty segments of URI path characters (percent escapes
// well formed, no dot segments), then optionally '?' and a query without '#'.
bool is_valid_service_path(std::string_view path);

// Whether a header value may be sent: no byte below 0x20 other than tab, and no 0x7F.
bool is_valid_header_value(std::string_view value);

// The seconds of a Retry-After value in its plain decimal form, else nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace talvo
