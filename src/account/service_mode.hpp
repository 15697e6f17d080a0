#pragma once
#include <string_view>

namespace talvo {

struct AppState;

enum class ServiceMode { Preview, Live };

inline constexpr std::string_view kLiveSettingKey = "api:live";

// Live once the service has offered a way to sign in (sticky through the setting api:live,
// as long as a service is configured); preview otherwise. Never fails.
ServiceMode service_mode(AppState& state);

std::string_view mode_text(ServiceMode mode);

}  // namespace talvo
