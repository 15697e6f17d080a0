#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "store/store_routines.hpp"

namespace talvo {

struct AppState;

struct PublicConfig {
  std::vector<std::string> oauth_providers;
  bool email_enabled = false;
  std::string terms_url;
  std::string privacy_url;
  bool operator==(const PublicConfig&) const = default;
};

inline constexpr std::string_view kConfigCacheKey = "api:config";
inline constexpr std::int64_t kConfigFreshSecs = 600;

// The service's sign-in configuration: a fresh cached copy, else the service's answer (which
// is cached), else the last cached copy of any age; none when there is no service or copy.
std::optional<PublicConfig> public_config(AppState& state);
PublicConfig default_public_config();

Result<PublicConfig> read_public_config(std::string_view text);
void write_public_config(const PublicConfig& config, std::string& out);

// Cache access that takes the database lock itself; database failures read as no row.
std::optional<CacheEntry> cache_get_locked(AppState& state, std::string_view key, std::int64_t max_age_secs);
void cache_put_locked(AppState& state, std::string_view key, std::string_view value);

}  // namespace talvo
