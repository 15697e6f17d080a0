#pragma once
#include <optional>
#include <string_view>

#include "account/service_client.hpp"
#include "account/service_mode.hpp"
#include "account/session.hpp"

namespace talvo {

struct AppState;

inline constexpr std::string_view kSessionVaultName = "talvo-session";
inline constexpr std::string_view kPreviewSessionKey = "preview:session";
inline constexpr std::string_view kSignInAgainText = "Please sign in again.";
// A live session with this many seconds or fewer left is refreshed before use.
inline constexpr std::int64_t kRefreshMarginSecs = 90;

// The stored session of the mode: the vault entry in live mode, the settings row in preview.
// A stored text that does not read as a session is no session (and is left in place).
Result<std::optional<Session>> load_session(AppState& state, ServiceMode mode);
Result<void> save_session(AppState& state, const Session& session, ServiceMode mode);
Result<void> clear_session(AppState& state, ServiceMode mode);

// Trades the session's refresh token for a new session and stores it. No session means the
// service refused the token and the stored session is gone. One refresh runs at a time: a
// caller that finds the stored session already replaced answers that one without a request.
Result<std::optional<Session>> refresh_session(AppState& state, const Session& session, ServiceMode mode);

// Seconds from now until expires_at, saturated at the 64-bit limits.
std::int64_t seconds_left(std::int64_t expires_at, std::int64_t now);

// The stored session, refreshed first in live mode when kRefreshMarginSecs or less remain.
Result<std::optional<Session>> fresh_session(AppState& state, ServiceMode mode);

// One request as the signed-in user; "Please sign in again." without a session.
Result<ServiceReply> authed_request(AppState& state, std::string_view method, std::string_view path,
                                    const OrderedJson* body = nullptr);

}  // namespace talvo
