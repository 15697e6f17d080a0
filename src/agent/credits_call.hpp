#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/json_text.hpp"

namespace talvo {

struct AppState;

inline constexpr std::string_view kNotACreditsRequestText = "That isn't a Talvo credits request.";
inline constexpr std::string_view kInvalidCreditsRequestText = "That Talvo credits request isn't valid.";
inline constexpr std::size_t kCreditsQueryMaxBytes = 4000;
// The code of the reply that stands for "the service could not be reached" (status 0).
inline constexpr std::string_view kCreditsUnreachableCode = "unreachable";

// The service's answer to one credits operation, whatever its status.
struct CreditsCallReply {
  std::uint16_t status = 0;
  OrderedJson body;  // the reply as the service wrote it; null when it is not JSON
};

OrderedJson credits_call_reply_json(const CreditsCallReply& reply);

// The HTTP method of a credits operation (exact name), or nothing for any other name.
std::optional<std::string_view> credits_method(std::string_view op);

// Empty, or "?" and then only ASCII letters, digits and "=&%._-~,", at most kCreditsQueryMaxBytes in all.
bool is_valid_credits_query(std::string_view query);

// Forwards one operation to "managed/{op}{query}" as the signed-in user; `body` (when given)
// goes out with its members in their order. When no reply arrived the answer is status 0 with
// {error, code "unreachable"}: the service may have acted on it (started or charged a run), so
// the page must be able to tell this apart from a refusal. Other failures to make the request
// (nobody signed in, a refresh refused) fail the call with their text.
Result<CreditsCallReply> credits_call(AppState& state, std::string_view op, std::string_view query,
                                      const OrderedJson* body);

}  // namespace talvo
