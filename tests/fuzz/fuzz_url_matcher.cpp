// The HTTP bridge's URL matcher and the upload proxy's host check. An address either admits
// must, taken apart here by a reader of its own (scheme, "//", authority up to the first of
// "/?#", no user information, port absent or 443), name a host of the allow list.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/permissions.hpp"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host of an https address with the default port, or nothing.
std::optional<std::string> https_host(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    while (port.starts_with("0") && port.size() > 1) port.remove_prefix(1);
    if (!port.empty() && port != "443") return std::nullopt;
    authority = authority.substr(0, port_colon);
  }
  // Escaped octets in a host stand for themselves (api%2efal.ai is api.fal.ai).
  std::string host;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '%' && i + 2 < authority.size() &&
        std::isxdigit(static_cast<unsigned char>(authority[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(authority[i + 2]))) {
      host += static_cast<char>(std::stoi(std::string(authority.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      host += authority[i];
    }
  }
  return lower(host);
}

bool listed(std::string_view host, const std::string& pattern_host) {
  if (pattern_host.starts_with("*.")) {
    const std::string_view domain = std::string_view(pattern_host).substr(2);
    return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
  }
  return host == pattern_host;
}

bool on_allow_list(std::string_view url) {
  const auto host = https_host(url);
  if (!host) return false;
  for (const auto& pattern : talvo::http_allow_list()) {
    const std::string_view prefix = "https://";
    FUZZ_CHECK(pattern.starts_with(prefix));
    if (listed(*host, pattern.substr(prefix.size()))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const talvo::UrlScope* bridge = talvo::PermissionAuthority::shared().command_scope(1);
  FUZZ_CHECK(bridge != nullptr);
  if (bridge->admits(url)) {
    if (!on_allow_list(url)) {
      std::fprintf(stderr, "admitted off the list: %s\n", url.c_str());
      FUZZ_CHECK(false);
    }
  }
  if (talvo::upload_host_admits(url)) FUZZ_CHECK(on_allow_list(url));
  return 0;
}
