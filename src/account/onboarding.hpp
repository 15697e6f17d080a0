#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/service_mode.hpp"
#include "account/session.hpp"

namespace talvo {

struct AppState;

struct Onboarding {
  bool done = false;
  std::vector<std::string> interests;
  bool operator==(const Onboarding&) const = default;
};

inline constexpr std::string_view kOnboardingKeyPrefix = "onboarding:";

std::string onboarding_to_json(const Onboarding& onboarding);
// `done` required; `interests` optional (empty) but, when given, a list of strings.
Result<Onboarding> onboarding_from_json(const Json& value);
Result<Onboarding> onboarding_from_text(std::string_view text);

// The device's record of the user, kept in the settings row onboarding:<user id>.
Result<void> save_onboarding(AppState& state, std::string_view user_id, const Onboarding& onboarding);
// The device's record; none when there is no row or it does not read.
Result<std::optional<Onboarding>> load_onboarding(AppState& state, std::string_view user_id);

// Hands the interests to the service (PUT me).
Result<void> push_onboarding(AppState& state, const Session& session, const std::vector<std::string>& interests);

// The service's copy of the user's onboarding from GET me; none in preview mode or when the
// reply carries no record that reads.
Result<std::optional<Onboarding>> fetch_me(AppState& state, const Session& session, ServiceMode mode);

// Ends the onboarding: the record on the device, and in live mode at the service.
Result<void> complete_onboarding(AppState& state, const std::vector<std::string>& interests);

}  // namespace talvo
