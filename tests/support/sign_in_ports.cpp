#include "support/sign_in_ports.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include "account/loopback.hpp"
#include "support/shipped_build.hpp"
#include "support/wait_until.hpp"

// A socket's own range for the ports the system picks (Linux 6.3 and later); older systems
// refuse the option and the port is checked after the fact instead.
#ifndef IP_LOCAL_PORT_RANGE
#define IP_LOCAL_PORT_RANGE 51
#endif

namespace talvo::testing {

namespace {

bool is_fixed_port(std::uint16_t port) { return std::ranges::find(kLoopbackPorts, port) != kLoopbackPorts.end(); }

// Binds `fd` to `port` on the loopback address, reusing addresses where `reuse` says so.
bool bind_loopback(int fd, std::uint16_t port, bool reuse) {
  if (reuse) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A socket bound to the port as the sign-in binds it, never listening: while it is open the system
// hands the port to no connection that asks for any port, yet a listener that reuses addresses,
// as the sign-in's does, still takes it. The open socket, or -1 while another socket stops it.
int reserve(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind_loopback(fd, port, true)) return fd;
  ::close(fd);
  return -1;
}

bool bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool free = bind_loopback(fd, port, false);
  ::close(fd);
  return free;
}

// Claims a block of ports for the life of this process. A free port only shows that nobody
// holds it now: a test process of another build run at the same time may have picked the same
// block and not started its program yet. The lock goes with the process, however that ends.
// Answers the open lock file, or -1 when another process holds the block.
int claim(int base) {
  const std::string name = "/tmp/talvo-test-sign-in-ports-" + std::to_string(base) + ".lock";
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return -1;
}

// Ports from here up to the start of the system's own range are never handed out to a
// connection or a server asking for any port, so only another test could hold them; each
// process starts its search at a place of its own.
std::array<std::uint16_t, 4> pick_free_ports() {
  int system_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> system_low;
  constexpr int kLow = 20000;
  const int blocks = std::max(1, (system_low - kLow) / 4);
  for (int attempt = 0; attempt < blocks; ++attempt) {
    const int base = kLow + ((static_cast<int>(::getpid()) + attempt) % blocks) * 4;
    const int lock = claim(base);
    if (lock < 0) continue;
    std::array<std::uint16_t, 4> ports{};
    bool all_free = true;
    for (int i = 0; i < 4 && all_free; ++i) {
      ports[i] = static_cast<std::uint16_t>(base + i);
      all_free = bindable(ports[i]);
    }
    if (all_free) return ports;  // the lock stays held until the process ends
    ::close(lock);
  }
  std::abort();  // no four free ports below the system's range: nothing here can run
}

const std::array<std::uint16_t, 4>& ports_in_use() {
  static const std::array<std::uint16_t, 4> ports = [] {
    if (!detail::test_seams_built_in()) {
      std::array<std::uint16_t, 4> fixed{};
      std::copy(kLoopbackPorts.begin(), kLoopbackPorts.end(), fixed.begin());
      return fixed;
    }
    const auto picked = pick_free_ports();
    std::string list;
    for (const auto port : picked) list += (list.empty() ? "" : ",") + std::to_string(port);
    ::setenv("TALVO_TEST_SIGN_IN_PORTS", list.c_str(), 1);
    return picked;
  }();
  return ports;
}

// Chosen before any test runs, so the program reads the same list from its first call.
const bool chosen_at_start = (ports_in_use(), true);

// Past this, a fixed port still taken is someone else's for good; the test then runs and says so.
constexpr auto kFixedPortsWait = std::chrono::minutes(2);

// A build without seams has only the fixed ports. CTest keeps its own sign-in tests apart, but
// another build's suite run at the same time on this machine would take the same ports, so
// each sign-in test of this build also holds a machine-wide lock from its start until its
// process ends (CTest runs one test per process), waiting for whoever holds it. The ports lie
// in the system's range for outgoing connections: any program's connection may hold one for a
// while (and a minute more in TIME_WAIT), so the test waits until all four are free, and then
// reserves them until it ends, so that no connection of another program takes one meanwhile.
class FixedPortsLock : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const std::string_view suite = test.test_suite_name();
    if (!(suite.starts_with("BrowserSignIn") || suite.starts_with("Loopback"))) return;
    if (lock_ < 0) {
      lock_ = ::open("/tmp/talvo-test-sign-in-ports-fixed.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    }
    reserved_.fill(-1);
    const auto reserve_all = [this] {
      for (std::size_t i = 0; i < kLoopbackPorts.size(); ++i) {
        if (reserved_[i] < 0) reserved_[i] = reserve(kLoopbackPorts[i]);
      }
      return std::ranges::all_of(reserved_, [](int fd) { return fd >= 0; });
    };
    if (!wait_until(reserve_all, kFixedPortsWait)) {
      for (std::size_t i = 0; i < kLoopbackPorts.size(); ++i) {
        if (reserved_[i] < 0)
          std::cerr << "sign-in port " << kLoopbackPorts[i] << " is still taken by another socket\n";
      }
    }
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (int& fd : reserved_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  int lock_ = -1;
  std::array<int, kLoopbackPorts.size()> reserved_{-1, -1, -1, -1};
};

const bool fixed_ports_locked = [] {
  if (!detail::test_seams_built_in()) ::testing::UnitTest::GetInstance()->listeners().Append(new FixedPortsLock);
  return true;
}();

}  // namespace

bool can_listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool free = bind_loopback(fd, port, true) && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

void uses_sign_in_ports() { (void)built_without_test_seams(); }

std::uint16_t sign_in_port(std::size_t index) {
  uses_sign_in_ports();
  return ports_in_use().at(index);
}

std::size_t sign_in_port_count() {
  uses_sign_in_ports();
  return ports_in_use().size();
}

std::string sign_in_port_text(std::size_t index) { return std::to_string(sign_in_port(index)); }

int connect_outside_sign_in_ports(std::uint16_t port) {
  // The own port is taken before connecting: a connected socket found on a fixed port would
  // leave it in TIME_WAIT when closed, where a bound one gives it back at once.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const std::uint32_t above_fixed = (std::uint32_t{65535} << 16) | (kLoopbackPorts.back() + 1U);
    ::setsockopt(fd, IPPROTO_IP, IP_LOCAL_PORT_RANGE, &above_fixed, sizeof above_fixed);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t own_size = sizeof own;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0) {
      ::close(fd);
      return -1;
    }
    if (is_fixed_port(ntohs(own.sin_port))) {
      ::close(fd);
      continue;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return fd;
    ::close(fd);
    return -1;
  }
  return -1;
}

}  // namespace talvo::testing
