#include "account/service_base.hpp"

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/json_text.hpp"
#include "base/service_config.hpp"

namespace talvo {

namespace {

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  for (unsigned char c : port) {
    if (!std::isdigit(c)) return false;
  }
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

// Splits "host[:port]" and checks both parts.
std::optional<std::string> checked_host(std::string_view authority) {
  const auto colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos && !is_port(authority.substr(colon + 1))) return std::nullopt;
  if (!is_host_name(host)) return std::nullopt;
  return std::string(host);
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

bool is_acceptable_service_address(std::string_view url) {
  std::string_view rest = url;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.starts_with("https://")) return checked_host(rest.substr(8)).has_value();
  if (rest.starts_with("http://")) {
    const auto host = checked_host(rest.substr(7));
    return host && (*host == "127.0.0.1" || *host == "localhost");
  }
  return false;
}

std::string api_base_from_config(const std::optional<std::string>& config_text, std::string_view built_in) {
  std::string candidate(built_in);
  if (config_text) {
    if (auto config = parse_strict_object(*config_text)) {
      auto it = config->find("api_url");
      if (it != config->end() && it->is_string()) {
        const std::string api_url = it->get<std::string>();
        const bool only_slashes = !api_url.empty() && api_url.find_first_not_of('/') == std::string::npos;
        // An address that does not name the service safely falls back like a malformed file.
        if (only_slashes || (!api_url.empty() && is_acceptable_service_address(api_url))) candidate = api_url;
      }
    }
  }
  while (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
  return candidate;
}

std::string load_api_base(const std::filesystem::path& data_dir) {
  return api_base_from_config(read_text_file(data_dir / "config.json"), kBuiltInApiBase);
}

}  // namespace talvo
