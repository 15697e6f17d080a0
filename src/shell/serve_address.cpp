#include "shell/serve_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/durable_file.hpp"

namespace talvo {
namespace {

constexpr std::size_t kKeyLength = 43;

bool well_formed_key(const std::string& key) {
  if (key.size() != kKeyLength) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<ServeAddress> read_serve_address(const std::filesystem::path& file) {
  struct stat info {};
  // A key others could read (or a link to one) is not a secret any more: draw a new one.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  // A file of an older build holds a token instead, which its pages may have kept: no key.
  const auto key = json.find("key");
  const auto port = json.find("port");
  if (key == json.end() || !key->is_string() || port == json.end() || !port->is_number_integer()) return std::nullopt;
  ServeAddress address{key->get<std::string>(), port->get<int>()};
  if (!well_formed_key(address.key) || address.port < 1 || address.port > 65535) return std::nullopt;
  return address;
}

bool save_serve_address(const std::filesystem::path& file, const ServeAddress& address) {
  auto pending = PendingFile::create(file.parent_path());
  if (!pending) return false;
  const nlohmann::ordered_json json{{"key", address.key}, {"port", address.port}};
  return pending->write(json.dump() + "\n").has_value() && pending->commit(file).has_value();
}

bool loopback_port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The same option the server sets, so a port left in TIME_WAIT by the last run counts as free.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

}  // namespace talvo
