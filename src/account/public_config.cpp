#include "account/public_config.hpp"

#include <limits>

#include "base/strict_json.hpp"
#include "state/app_state.hpp"

namespace talvo {

namespace {

constexpr std::string_view kTermsUrl = "https://talvo.app/terms";
constexpr std::string_view kPrivacyUrl = "https://talvo.app/privacy";

std::optional<PublicConfig> config_from_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto methods = reply.find("methods");
  if (methods == reply.end() || !methods->is_array()) return std::nullopt;
  PublicConfig config;
  for (const auto& method : *methods) {
    if (!method.is_string()) continue;
    const auto& name = method.get_ref<const std::string&>();
    if (name == "email") {
      config.email_enabled = true;
    } else {
      config.oauth_providers.push_back(name);
    }
  }
  const auto text_or = [&](const char* key, std::string_view fallback) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  config.terms_url = text_or("terms_url", kTermsUrl);
  config.privacy_url = text_or("privacy_url", kPrivacyUrl);
  return config;
}

std::optional<PublicConfig> stored_config(AppState& state, std::int64_t max_age, bool need_fresh) {
  auto row = cache_get_locked(state, kConfigCacheKey, max_age);
  if (!row || (need_fresh && !row->fresh)) return std::nullopt;
  auto config = read_public_config(row->value);
  if (!config) return std::nullopt;
  return std::move(*config);
}

}  // namespace

PublicConfig default_public_config() {
  return PublicConfig{{"google"}, true, std::string(kTermsUrl), std::string(kPrivacyUrl)};
}

Result<PublicConfig> read_public_config(std::string_view text) {
  const Json value = TRY(parse_json_no_duplicates(text));
  const auto bad = [] { return std::unexpected(AppError(JsonFailure{"not a stored configuration"})); };
  if (!value.is_object()) return bad();
  PublicConfig config;
  const auto providers = value.find("oauth_providers");
  const auto email = value.find("email_enabled");
  const auto terms = value.find("terms_url");
  const auto privacy = value.find("privacy_url");
  if (providers == value.end() || !providers->is_array() || email == value.end() || !email->is_boolean() ||
      terms == value.end() || !terms->is_string() || privacy == value.end() || !privacy->is_string()) {
    return bad();
  }
  for (const auto& provider : *providers) {
    if (!provider.is_string()) return bad();
    config.oauth_providers.push_back(provider.get<std::string>());
  }
  config.email_enabled = email->get<bool>();
  config.terms_url = terms->get<std::string>();
  config.privacy_url = privacy->get<std::string>();
  return config;
}

void write_public_config(const PublicConfig& config, std::string& out) {
  OrderedJson value = OrderedJson::object();
  value["oauth_providers"] = config.oauth_providers;
  value["email_enabled"] = config.email_enabled;
  value["terms_url"] = config.terms_url;
  value["privacy_url"] = config.privacy_url;
  out += to_json_text(value);
}

std::optional<CacheEntry> cache_get_locked(AppState& state, std::string_view key, std::int64_t max_age_secs) {
  auto lock = state.db.lock();
  auto row = read_cache_entry(lock.connection(), key, max_age_secs);
  if (!row) return std::nullopt;
  return std::move(*row);
}

void cache_put_locked(AppState& state, std::string_view key, std::string_view value) {
  auto lock = state.db.lock();
  (void)write_cache_entry(lock.connection(), key, value);
}

std::optional<PublicConfig> public_config(AppState& state) {
  if (state.api_base.empty()) return std::nullopt;
  if (auto cached = stored_config(state, kConfigFreshSecs, true)) return cached;

  std::optional<PublicConfig> fetched;
  if (state.http_client) {
    HttpRequest request;
    request.url = state.api_base + "/api/config";
    if (auto response = state.http_client->send(request); response && !response->body_cut) {
      const Json reply = Json::parse(response->body, nullptr, false);
      if (!reply.is_discarded()) fetched = config_from_reply(reply);
    }
  }
  if (!fetched) return stored_config(state, std::numeric_limits<std::int64_t>::max(), false);
  std::string text;
  write_public_config(*fetched, text);
  cache_put_locked(state, kConfigCacheKey, text);
  return fetched;
}

}  // namespace talvo
