#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "shell/serve_address.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& file, const std::string& text, mode_t mode = 0600) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

// A listening socket of another program on the address and port (0: a free one); -1 when the
// address cannot be bound.
int hold(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// Whether this machine has ::1 (a container may have none).
bool machine_has_loopback6() {
  const int fd = hold(AF_INET6, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A port nobody holds on either loopback address right now.
int free_port() {
  for (;;) {
    const int four = hold(AF_INET, 0);
    const int port = port_of(four);
    const int six = hold(AF_INET6, port);
    ::close(four);
    if (six >= 0) ::close(six);
    if (six >= 0 || !machine_has_loopback6()) return port;
  }
}

void close_sockets(const ServeSockets& sockets) {
  ::close(sockets.loopback4);
  if (sockets.has_loopback6()) ::close(sockets.loopback6);
}

// Older builds kept their port with a reconnect key, and later the ports earlier runs served on:
// both files go. A link goes as a link, and what it points to stays.
TEST(OldServeRecords, GoWithoutTouchingWhatTheyPointTo) {
  testing::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  write_text(elsewhere, "8080\n");
  write_text(dir.path() / kOldServeAddressFile, R"({"key":")" + std::string(43, 'a') + R"(","port":43210})");
  fs::create_symlink(elsewhere, dir.path() / kOldServedPortsFile);
  remove_old_serve_records(dir.path());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / kOldServeAddressFile)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / kOldServedPortsFile)));
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "8080\n");
  // A folder of that name is not an old record: it stays, and nothing fails.
  fs::create_directory(dir.path() / kOldServedPortsFile);
  remove_old_serve_records(dir.path());
  EXPECT_TRUE(fs::is_directory(dir.path() / kOldServedPortsFile));
}

TEST(ServePort, AFreshPortPassesOverRefusedPortsAndPortsAnotherProgramHolds) {
  const bool six = machine_has_loopback6();
  const int refused = free_port();
  const int taken4 = hold(AF_INET, 0);
  const int twin_taken = free_port();
  const int taken6 = six ? hold(AF_INET6, twin_taken) : -1;
  const int wanted = free_port();
  std::vector<int> candidates = {refused, port_of(taken4), wanted};
  if (six) candidates.insert(candidates.begin() + 2, twin_taken);
  std::size_t next = 0;
  const auto sockets = bind_fresh_port([&](int port) { return port == refused; },
                                       [&] { return next < candidates.size() ? candidates[next++] : 0; });
  ASSERT_TRUE(sockets);
  EXPECT_EQ(sockets->port, wanted);
  EXPECT_EQ(next, candidates.size());
  EXPECT_EQ(sockets->has_loopback6(), six);
  // Nobody else can take the port on either address now.
  EXPECT_EQ(hold(AF_INET, wanted), -1);
  if (six) {
    EXPECT_EQ(hold(AF_INET6, wanted), -1);
  }
  // What was passed over is let go.
  const int again = hold(AF_INET, refused);
  EXPECT_GE(again, 0);
  ::close(again);
  close_sockets(*sockets);
  ::close(taken4);
  if (taken6 >= 0) ::close(taken6);

  // With every try refused, no port.
  EXPECT_FALSE(bind_fresh_port([](int) { return true; }, [] { return 0; }, 4));
}

TEST(ServePort, AnExactPortIsHeldOnBothAddressesOrNotAtAll) {
  const int port = free_port();
  const auto sockets = bind_exact_port(port);
  ASSERT_TRUE(sockets);
  EXPECT_EQ(sockets->port, port);
  EXPECT_EQ(hold(AF_INET, port), -1);
  if (sockets->has_loopback6()) {
    EXPECT_EQ(hold(AF_INET6, port), -1);
  }
  close_sockets(*sockets);

  if (!machine_has_loopback6()) GTEST_SKIP() << "this machine has no ::1";
  // Another program on [::1]:port would answer "localhost:port": the port is not taken.
  const int other = free_port();
  const int twin = hold(AF_INET6, other);
  ASSERT_GE(twin, 0);
  EXPECT_FALSE(bind_exact_port(other));
  const int free_again = hold(AF_INET, other);
  EXPECT_GE(free_again, 0) << "127.0.0.1 is let go when ::1 is taken";
  ::close(free_again);
  ::close(twin);
}

}  // namespace
}  // namespace talvo
