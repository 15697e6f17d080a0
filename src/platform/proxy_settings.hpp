#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace talvo {

// The system proxy: ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each read upper case
// first, then lower case. Every outgoing request of the program goes through apply().
struct ProxySettings {
  std::optional<std::string> all;
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> no_proxy;

  // Read once per process.
  static const ProxySettings& system();
  static ProxySettings from_environment();

  // The proxy for a request to this URL, or nullopt for a direct connection. NO_PROXY is
  // left to the transfer, which applies it by host.
  std::optional<std::string> proxy_for(std::string_view url) const;

  // Sets the proxy and its exceptions on a transfer explicitly, so libcurl's own reading of
  // the variables (which skips HTTP_PROXY in upper case) never applies.
  void apply(CURL* curl, std::string_view url) const;
};

}  // namespace talvo
