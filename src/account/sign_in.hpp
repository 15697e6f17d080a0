#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "account/loopback.hpp"
#include "base/app_error.hpp"

namespace talvo {

struct AppState;

inline constexpr std::string_view kPendingChallengeKey = "pending:email-challenge";
// Where a service-issued session of preview mode keeps its tokens (never the settings table).
inline constexpr std::string_view kPreviewServiceSessionVaultName = "talvo-preview-session";
inline constexpr std::string_view kBrainStatusKeyPrefix = "api:brain:";
inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::string_view kSignedInTitle = "You're signed in";
inline constexpr std::string_view kSignInNotCompletedText = "Sign-in was not completed.";

// The account state answer as JSON text: {mode, user, onboarding, config}.
Result<std::string> account_state_json(AppState& state);

Result<void> send_email_code(AppState& state, std::string_view email);
Result<void> verify_email_code(AppState& state, std::string_view email, std::string_view code);
Result<void> review_sign_in(AppState& state, std::string_view email, std::string_view code);

// Opens the address with the desktop's default handler.
Result<void> open_browser(std::string_view url);

struct BrowserSignIn {
  std::chrono::milliseconds timeout{300'000};
  std::chrono::milliseconds preview_pause{600};
  std::span<const std::uint16_t> ports = sign_in_ports();
  std::function<Result<void>(std::string_view url)> open = open_browser;
};
// How long a browser sign-in waits for its callback; a build with TALVO_TEST_SEAMS takes
// TALVO_TEST_SIGNIN_TIMEOUT_MS (milliseconds) from the environment instead.
std::chrono::milliseconds browser_sign_in_timeout();

Result<void> browser_sign_in(AppState& state, std::string_view provider, const BrowserSignIn& how = {});

// Signs out locally; only the failure of deleting the stored session is answered.
Result<void> sign_out(AppState& state);

}  // namespace talvo
