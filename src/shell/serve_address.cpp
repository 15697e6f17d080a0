#include "shell/serve_address.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {
namespace {

std::optional<std::string> own_file_text(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool valid_port(long port) { return port >= 1 && port <= 65535; }

// A bound 127.0.0.1 socket on the port (0: one the system picks), or -1.
int bind_loopback4(int port, int& bound_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A port left in TIME_WAIT by a connection of this run's own counts as free.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  bound_port = ntohs(address.sin_port);
  return fd;
}

enum class Twin { Bound, Taken, NoLoopback6 };

// The port on ::1 alone (not 127.0.0.1 through it), or why not.
Twin bind_loopback6(int port, int& fd) {
  fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? Twin::NoLoopback6 : Twin::Taken;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return Twin::Bound;
  const int failure = errno;
  ::close(fd);
  fd = -1;
  // No ::1 on this machine: nobody can answer it, and "localhost" reaches 127.0.0.1 alone.
  return failure == EADDRNOTAVAIL || failure == EAFNOSUPPORT ? Twin::NoLoopback6 : Twin::Taken;
}

}  // namespace

std::set<int> served_ports(const std::filesystem::path& record) {
  std::set<int> ports;
  const auto text = own_file_text(record);
  if (!text) return ports;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    long port = 0;
    const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (ec == std::errc() && stop == line.data() + line.size() && valid_port(port))
      ports.insert(static_cast<int>(port));
  }
  return ports;
}

bool record_served_port(const std::filesystem::path& record, int port) {
  const int fd = ::open(record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = std::to_string(port) + "\n";
  // One short write with O_APPEND lands whole, whatever another run appends at the same time.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

void retire_old_serve_address(const std::filesystem::path& old_file, const std::filesystem::path& record) {
  struct stat info {};
  if (::lstat(old_file.c_str(), &info) != 0) return;
  if (const auto text = own_file_text(old_file)) {
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    const auto port = json.is_object() ? json.find("port") : json.end();
    if (json.is_object() && port != json.end() && port->is_number_integer() && valid_port(port->get<long>()) &&
        !record_served_port(record, port->get<int>()))
      return;  // kept for the next start to try again, so its port is never taken unrecorded
  }
  ::unlink(old_file.c_str());
}

std::optional<ServeSockets> bind_fresh_port(const std::function<bool(int)>& refused,
                                            const std::function<int()>& candidate, int tries) {
  // Ports passed over stay bound until a port is found, so the system does not offer them again.
  std::vector<int> passed;
  std::optional<ServeSockets> found;
  for (int attempt = 0; attempt < tries && !found; ++attempt) {
    int port = 0;
    const int four = bind_loopback4(candidate(), port);
    if (four < 0) continue;
    int six = -1;
    if (refused(port) || bind_loopback6(port, six) == Twin::Taken) {
      passed.push_back(four);
      continue;
    }
    found = ServeSockets{port, four, six};
  }
  for (const int fd : passed) ::close(fd);
  return found;
}

std::optional<ServeSockets> bind_exact_port(int port) {
  int bound = 0;
  const int four = bind_loopback4(port, bound);
  if (four < 0) return std::nullopt;
  int six = -1;
  if (bind_loopback6(port, six) == Twin::Taken) {
    ::close(four);
    return std::nullopt;
  }
  return ServeSockets{port, four, six};
}

}  // namespace talvo
