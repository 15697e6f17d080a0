#include "account/session_store.hpp"

#include <limits>
#include <mutex>

#include "base/clock.hpp"
#include "state/app_state.hpp"
#include "platform/vault.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

// Refresh tokens may be single-use: two refreshes racing with the same token could see the
// second refused, which would sign the user out. Refreshes therefore take turns.
std::mutex refresh_mutex;

Result<std::optional<std::string>> load_text(AppState& state, ServiceMode mode) {
  if (mode == ServiceMode::Live) return vault_read_chunked(kSessionVaultName);
  auto lock = state.db.lock();
  return read_setting(lock.connection(), kPreviewSessionKey);
}

Result<std::optional<Session>> exchange_refresh_token(AppState& state, const Session& session, ServiceMode mode) {
  OrderedJson body = OrderedJson::object();
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = session.refresh_token;
  auto reply = api_call(state, ServiceRequest{"POST", "auth/token", std::nullopt, &body});
  if (!reply) {
    if (reply.error().display_text().starts_with("unauthorized")) {
      TRY(clear_session(state, mode));
      return std::optional<Session>{};
    }
    return std::unexpected(reply.error());
  }
  auto fresh = TRY(parse_session_reply(*reply));
  TRY(save_session(state, fresh, mode));
  return std::optional<Session>(std::move(fresh));
}

}  // namespace

Result<std::optional<Session>> load_session(AppState& state, ServiceMode mode) {
  auto text = TRY(load_text(state, mode));
  if (!text) return std::optional<Session>{};
  auto session = session_from_json(*text);
  if (!session) return std::optional<Session>{};
  return std::optional<Session>(std::move(*session));
}

Result<void> save_session(AppState& state, const Session& session, ServiceMode mode) {
  const std::string text = session_to_json(session);
  if (mode == ServiceMode::Live) return vault_write_chunked(kSessionVaultName, text);
  auto lock = state.db.lock();
  return write_setting(lock.connection(), kPreviewSessionKey, text);
}

Result<void> clear_session(AppState& state, ServiceMode mode) {
  if (mode == ServiceMode::Live) return vault_remove_chunked(kSessionVaultName);
  auto lock = state.db.lock();
  return remove_setting(lock.connection(), kPreviewSessionKey);
}

Result<std::optional<Session>> refresh_session(AppState& state, const Session& session, ServiceMode mode) {
  std::lock_guard turn(refresh_mutex);
  auto stored = TRY(load_session(state, mode));
  // Signed out meanwhile: nothing to refresh, and nothing may be stored again.
  if (!stored) return stored;
  // Another caller refreshed while this one waited: its session is the current one.
  if (stored->access_token != session.access_token || stored->refresh_token != session.refresh_token) {
    return stored;
  }
  return exchange_refresh_token(state, session, mode);
}

std::int64_t seconds_left(std::int64_t expires_at, std::int64_t now) {
  std::int64_t left = 0;
  if (__builtin_sub_overflow(expires_at, now, &left)) {
    return expires_at < now ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return left;
}

Result<std::optional<Session>> fresh_session(AppState& state, ServiceMode mode) {
  auto stored = load_session(state, mode);
  if (!stored || !*stored || mode == ServiceMode::Preview) return stored;
  if (seconds_left((*stored)->expires_at, unix_now()) > kRefreshMarginSecs) return stored;
  return refresh_session(state, **stored, mode);
}

Result<ServiceReply> authed_request(AppState& state, std::string_view method, std::string_view path,
                                    const OrderedJson* body) {
  const ServiceMode mode = service_mode(state);
  auto session = TRY(fresh_session(state, mode));
  if (!session) return std::unexpected(AppError::msg(std::string(kSignInAgainText)));
  return api_request(state, ServiceRequest{method, path, std::string_view(session->access_token), body});
}

}  // namespace talvo
