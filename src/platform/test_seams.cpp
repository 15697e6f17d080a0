#include "platform/test_seams.hpp"

#ifdef TALVO_TEST_SEAMS
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>
#endif

namespace talvo::seams {

#ifdef TALVO_TEST_SEAMS

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::mutex seam_mutex;

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return address->sa_family == AF_UNIX;
}

curl_socket_t open_loopback_only(void*, curlsocktype, curl_sockaddr* address) {
  if (!is_loopback(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

NetworkSeams::~NetworkSeams() { curl_slist_free_all(connect_to_); }

void apply_network(CURL* curl, NetworkSeams& keep) {
  if (auto value = env("TALVO_TEST_CONNECT_TO")) {
    std::size_t start = 0;
    while (start <= value->size()) {
      const auto end = value->find(',', start);
      const std::string entry = value->substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!entry.empty()) keep.connect_to_ = curl_slist_append(keep.connect_to_, entry.c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, keep.connect_to_);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_only);
  }
  if (auto ca_file = env("TALVO_TEST_CA_FILE")) {
    keep.ca_file_ = *ca_file;
    curl_easy_setopt(curl, CURLOPT_CAINFO, keep.ca_file_.c_str());
  }
}

std::optional<std::vector<std::uint16_t>> sign_in_ports() {
  const auto value = env("TALVO_TEST_SIGN_IN_PORTS");
  if (!value) return std::nullopt;
  std::vector<std::uint16_t> ports;
  std::size_t start = 0;
  while (start <= value->size()) {
    const auto end = value->find(',', start);
    const std::string entry = value->substr(start, end == std::string::npos ? std::string::npos : end - start);
    char* stop = nullptr;
    const long port = std::strtol(entry.c_str(), &stop, 10);
    if (entry.empty() || *stop != '\0' || port < 1 || port > 65535) return std::nullopt;
    ports.push_back(static_cast<std::uint16_t>(port));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ports;
}

std::optional<std::string> next_dialog_answer() {
  const std::optional<std::string> script = env("TALVO_TEST_DIALOG_ANSWERS");
  if (!script) return std::nullopt;
  std::lock_guard lock(seam_mutex);
  static std::size_t taken = 0;
  static std::string taken_from;
  if (taken_from != *script) {  // a new script starts from its first answer
    taken_from = *script;
    taken = 0;
  }
  std::ifstream in(*script);
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (index++ == taken) {
      ++taken;
      return line;
    }
  }
  return std::string("null");  // script exhausted: the user cancelled
}

std::optional<std::string> record_dir() { return env("TALVO_TEST_RECORD_DIR"); }

void record(const std::string& file_name, const std::string& json_line) {
  const auto dir = record_dir();
  if (!dir) return;
  std::lock_guard lock(seam_mutex);
  std::ofstream out(*dir + "/" + file_name, std::ios::app);
  out << json_line << '\n';
}

std::optional<std::string> update_public_key() { return env("TALVO_TEST_UPDATE_PUBLIC_KEY"); }
std::optional<std::string> product_analytics_key() { return env("TALVO_TEST_POSTHOG_KEY"); }

#else

NetworkSeams::~NetworkSeams() = default;
void apply_network(CURL*, NetworkSeams&) {}
std::optional<std::vector<std::uint16_t>> sign_in_ports() { return std::nullopt; }
std::optional<std::string> next_dialog_answer() { return std::nullopt; }
std::optional<std::string> record_dir() { return std::nullopt; }
void record(const std::string&, const std::string&) {}
std::optional<std::string> update_public_key() { return std::nullopt; }
std::optional<std::string> product_analytics_key() { return std::nullopt; }

#endif

}  // namespace talvo::seams
