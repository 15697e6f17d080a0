#pragma once
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace talvo::testing {

// A plain TCP client on 127.0.0.1, for talking to the sign-in listener byte by byte.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~LoopbackClient() { close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything the peer sends until it closes (or 10 s pass without a byte: see peer_closed).
  std::string receive_all() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      peer_closed_ = got == 0;
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Whether the last receive_all ended because the peer closed, not because it went quiet.
  bool peer_closed() const { return peer_closed_; }
  // How many of the bytes sent the peer has not read yet: those still on their way, and those
  // waiting at the peer's end (from the kernel's table of connections). Nothing when the
  // connection is not found there.
  std::optional<std::size_t> unread_by_peer() const {
    int on_the_way = 0;
    if (::ioctl(fd_, SIOCOUTQ, &on_the_way) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    sockaddr_in remote{};
    length = sizeof remote;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&remote), &length) != 0) return std::nullopt;
    // The peer's end: its address is our remote one and the other way round.
    char wanted_local[32], wanted_remote[32];
    std::snprintf(wanted_local, sizeof wanted_local, "%08X:%04X", remote.sin_addr.s_addr, ntohs(remote.sin_port));
    std::snprintf(wanted_remote, sizeof wanted_remote, "%08X:%04X", local.sin_addr.s_addr, ntohs(local.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, from, to, state, queues;
      fields >> slot >> from >> to >> state >> queues;
      if (from != wanted_local || to != wanted_remote) continue;
      return static_cast<std::size_t>(on_the_way) + std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool peer_closed_ = false;
};

// Sends one request, says it has no more to send, and answers the whole reply.
inline std::string exchange(std::uint16_t port, std::string_view request) {
  LoopbackClient client(port);
  client.send(request);
  client.finish_sending();
  return client.receive_all();
}

// Holds a port the way another server would: listening, with SO_REUSEADDR as servers commonly
// set it (so earlier test connections lingering in TIME_WAIT do not stop it).
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace talvo::testing
