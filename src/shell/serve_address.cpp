#include "shell/serve_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace talvo {
namespace {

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

void remove_old_serve_records(const std::filesystem::path& data_folder) {
  for (const char* name : {kOldServeAddressFile, kOldServedPortsFile}) ::unlink((data_folder / name).c_str());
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
