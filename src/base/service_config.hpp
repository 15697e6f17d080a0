#pragma once
#include <string_view>

namespace talvo {

// The application identifier: names the app data folder and the credential-vault service.
inline constexpr std::string_view kAppIdentifier = "app.talvo.desktop";

// The maker's service used when config.json names none. The only place this address lives.
inline constexpr std::string_view kBuiltInApiBase = "https://api.talvo.app";

// Sent with every request of the shared client that does not set its own.
inline constexpr std::string_view kUserAgent = "talvo/0.3";

}  // namespace talvo
