#include "account/sign_in.hpp"

#include <cstdlib>
#include <optional>
#include <thread>

#include "account/onboarding.hpp"
#include "account/public_config.hpp"
#include "account/service_client.hpp"
#include "account/service_mode.hpp"
#include "account/session_store.hpp"
#include "account/sign_in_rules.hpp"
#include "state/app_state.hpp"
#include "state/key_cache_reset.hpp"
#include "platform/opener.hpp"
#include "platform/vault.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

Result<std::optional<std::string>> read_setting_locked(AppState& state, std::string_view key) {
  auto lock = state.db.lock();
  return read_setting(lock.connection(), key);
}

Result<void> write_setting_locked(AppState& state, std::string_view key, std::string_view value) {
  auto lock = state.db.lock();
  return write_setting(lock.connection(), key, value);
}

Result<void> remove_setting_locked(AppState& state, std::string_view key) {
  auto lock = state.db.lock();
  return remove_setting(lock.connection(), key);
}

Result<void> sign_in_locally(AppState& state, std::string_view email) {
  return save_session(state, preview_session(email), ServiceMode::Preview);
}

Onboarding merged_onboarding(AppState& state, const Session& session, ServiceMode mode) {
  auto fetched = fetch_me(state, session, mode);
  const std::optional<Onboarding> service = fetched ? *fetched : std::nullopt;
  auto stored = load_onboarding(state, session.user.id);
  const Onboarding local = stored && *stored ? **stored : Onboarding{};
  if (!service) return local;
  if (service->done) {
    if (!local.done) (void)save_onboarding(state, session.user.id, *service);
    return *service;
  }
  if (local.done) (void)push_onboarding(state, session, local.interests);
  return local;
}

std::string_view query_value(const QueryMap& query, const char* name, bool& present) {
  const auto it = query.find(name);
  present = it != query.end();
  return present ? std::string_view(it->second) : std::string_view{};
}

}  // namespace

Result<std::string> account_state_json(AppState& state) {
  const ServiceMode mode = service_mode(state);
  auto session = TRY(fresh_session(state, mode));

  OrderedJson user = nullptr;
  Onboarding onboarding;
  if (session) {
    onboarding = merged_onboarding(state, *session, mode);
    user = user_json(session->user);
  }
  PublicConfig config = default_public_config();
  if (mode == ServiceMode::Live) {
    if (auto offered = public_config(state)) config = std::move(*offered);
  }

  std::string out = "{\"mode\":";
  out += to_json_text(OrderedJson(std::string(mode_text(mode))));
  out += ",\"user\":";
  out += to_json_text(user);
  out += ",\"onboarding\":";
  out += onboarding_to_json(onboarding);
  out += ",\"config\":";
  write_public_config(config, out);
  out += '}';
  return out;
}

Result<void> send_email_code(AppState& state, std::string_view email) {
  const std::string address = normalize_email(email);
  if (!is_valid_email(address)) return std::unexpected(AppError::msg("Enter a valid email address."));
  if (service_mode(state) == ServiceMode::Preview) return {};

  OrderedJson body = OrderedJson::object();
  body["email"] = address;
  auto reply = TRY(api_call(state, ServiceRequest{"POST", "auth/email/start", std::nullopt, &body}));
  const auto challenge = reply.is_object() ? reply.find("challenge") : reply.end();
  if (!reply.is_object() || challenge == reply.end() || !challenge->is_string()) {
    return std::unexpected(AppError::msg("The code could not be sent."));
  }
  OrderedJson pending = OrderedJson::object();
  pending["email"] = address;
  pending["challenge"] = challenge->get<std::string>();
  return write_setting_locked(state, kPendingChallengeKey, to_json_text(pending));
}

Result<void> verify_email_code(AppState& state, std::string_view email, std::string_view code) {
  const std::string address = normalize_email(email);
  const std::string digits = code_digits(code);
  if (digits.size() != 6) return std::unexpected(AppError::msg("Enter the 6-digit code from the email."));
  const ServiceMode mode = service_mode(state);
  if (mode == ServiceMode::Preview) return sign_in_locally(state, address);

  auto stored = TRY(read_setting_locked(state, kPendingChallengeKey));
  const Json pending = stored ? Json::parse(*stored, nullptr, false) : Json(Json::value_t::discarded);
  if (pending.is_discarded()) return std::unexpected(AppError::msg("Request a new code first."));
  std::string challenge;
  if (pending.is_object()) {
    if (const auto it = pending.find("challenge"); it != pending.end() && it->is_string()) {
      challenge = it->get<std::string>();
    }
  }

  OrderedJson body = OrderedJson::object();
  body["email"] = address;
  body["code"] = digits;
  body["challenge"] = challenge;
  auto reply = TRY(api_call(state, ServiceRequest{"POST", "auth/email/verify", std::nullopt, &body}));
  TRY(remove_setting_locked(state, kPendingChallengeKey));
  auto session = TRY(parse_session_reply(reply));
  return save_session(state, session, ServiceMode::Live);
}

Result<void> review_sign_in(AppState& state, std::string_view email, std::string_view code) {
  OrderedJson body = OrderedJson::object();
  body["email"] = trim_white_space(email);
  body["code"] = trim_white_space(code);
  auto reply = TRY(api_call(state, ServiceRequest{"POST", "auth/review", std::nullopt, &body}));
  auto session = TRY(parse_session_reply(reply));
  const ServiceMode mode = service_mode(state);
  if (mode == ServiceMode::Live) return save_session(state, session, mode);

  // The service's tokens stay in the credential vault; the settings table, which is a plain
  // file, carries the account with the placeholder tokens every preview session has.
  TRY(vault_write_chunked(kPreviewServiceSessionVaultName, session_to_json(session)));
  Session shown = session;
  shown.access_token = "preview";
  shown.refresh_token = "preview";
  return save_session(state, shown, mode);
}

Result<void> open_browser(std::string_view url) {
  if (auto opened = open_with_default_handler(url); !opened) {
    return std::unexpected(AppError::msg("Could not open the browser: " + opened.error().display_text()));
  }
  return {};
}

std::chrono::milliseconds browser_sign_in_timeout() {
#ifdef TALVO_TEST_SEAMS
  if (const char* value = std::getenv("TALVO_TEST_SIGNIN_TIMEOUT_MS"); value && *value) {
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return std::chrono::milliseconds(300'000);
}

Result<void> browser_sign_in(AppState& state, std::string_view provider, const BrowserSignIn& how) {
  const ServiceMode mode = service_mode(state);
  if (mode == ServiceMode::Preview) {
    std::this_thread::sleep_for(how.preview_pause);
    return sign_in_locally(state, "you@" + std::string(provider) + ".preview");
  }

  auto pkce = TRY(make_pkce_pair());
  auto attempt = TRY(make_sign_in_state());
  std::string url = state.api_base + "/api/auth/" + path_segment(provider) + "/start";
  auto listener = TRY(loopback_bind(how.ports));
  url += "?port=" + std::to_string(listener.port()) + "&code_challenge=" + pkce.code_challenge + "&state=" + attempt;
  TRY(how.open(url));

  auto callback = TRY(loopback_wait(std::move(listener), LoopbackWait{.timeout = how.timeout,
                                                                      .path = kCallbackPath,
                                                                      .title = kSignedInTitle,
                                                                      .message = kReturnToTalvoText,
                                                                      .state = attempt}));
  bool present = false;
  // The callback's own error text came from outside: the user sees a fixed sentence.
  (void)query_value(callback, "error_description", present);
  if (!present) (void)query_value(callback, "error", present);
  if (present) return std::unexpected(AppError::msg(std::string(kSignInNotCompletedText)));
  const std::string code(query_value(callback, "code", present));
  if (!present) return std::unexpected(AppError::msg("The sign-in did not return a code."));

  OrderedJson body = OrderedJson::object();
  body["grant_type"] = "authorization_code";
  body["code"] = code;
  body["code_verifier"] = pkce.code_verifier;
  auto reply = TRY(api_call(state, ServiceRequest{"POST", "auth/token", std::nullopt, &body}));
  auto session = TRY(parse_session_reply(reply));
  return save_session(state, session, ServiceMode::Live);
}

Result<void> sign_out(AppState& state) {
  (void)remove_setting_locked(state, kPendingChallengeKey);
  const ServiceMode mode = service_mode(state);
  if (auto session = load_session(state, mode); session && *session) {
    const std::string key = std::string(kBrainStatusKeyPrefix) + (*session)->user.id;
    auto lock = state.db.lock();
    (void)delete_cache_entry(lock.connection(), key);
  }
  reset_key_cache(state.key_cache);
  // A review sign-in of preview mode left the service's tokens in the vault.
  if (mode == ServiceMode::Preview) (void)vault_remove_chunked(kPreviewServiceSessionVaultName);
  return clear_session(state, mode);
}

}  // namespace talvo
