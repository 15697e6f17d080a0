#include "platform/proxy_settings.hpp"

#include <cctype>
#include <cstdlib>

namespace talvo {

namespace {

std::optional<std::string> variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(value);
  }
  return std::nullopt;
}

std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  std::string scheme(colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  ProxySettings settings;
  settings.all = variable("ALL_PROXY", "all_proxy");
  settings.http = variable("HTTP_PROXY", "http_proxy");
  settings.https = variable("HTTPS_PROXY", "https_proxy");
  settings.no_proxy = variable("NO_PROXY", "no_proxy");
  return settings;
}

const ProxySettings& ProxySettings::system() {
  static const ProxySettings settings = from_environment();
  return settings;
}

std::optional<std::string> ProxySettings::proxy_for(std::string_view url) const {
  const std::string scheme = scheme_of(url);
  if (scheme == "https" && https) return https;
  if (scheme == "http" && http) return http;
  return all;
}

void ProxySettings::apply(CURL* curl, std::string_view url) const {
  const auto proxy = proxy_for(url);
  // An empty proxy text means a direct connection, and an empty exception list means none.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");
}

}  // namespace talvo
