#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/serve_process.hpp"
#include "support/sign_in_ports.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// Hundreds of these run beside the sign-in tests: none may take a sign-in port.
int connect_to(int port) { return connect_outside_sign_in_ports(static_cast<std::uint16_t>(port)); }

// Whether the server has closed this connection (end of stream or reset), without waiting.
bool closed_by_server(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::size_t open_sockets(int pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored).string().starts_with("socket:")) ++count;
  }
  return count;
}

// A request head far longer than any test lasts at the pace its bytes are sent.
const std::string kSlowHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'x') + "\r\n\r\n";

// Connections that each send a request head a byte at a time, and come back when closed, as
// an attacker's would.
class SlowHeadFlood {
 public:
  SlowHeadFlood(int port, std::size_t count) : port_(port) {
    for (std::size_t i = 0; i < count; ++i) connections_.push_back({connect_to(port), 0});
    thread_ = std::thread([this] { run(); });
  }
  ~SlowHeadFlood() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (const auto& c : connections_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  std::size_t rounds() const {
    std::lock_guard lock(mutex_);
    return rounds_;
  }

 private:
  struct Connection {
    int fd;
    std::size_t sent;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      for (auto& c : connections_) {
        if (c.fd >= 0 && closed_by_server(c.fd)) {
          ::close(c.fd);
          c = {connect_to(port_), 0};
        }
        if (c.fd >= 0 && c.sent < kSlowHead.size() &&
            ::send(c.fd, kSlowHead.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++c.sent;
        }
      }
      ++rounds_;
      // The attack's own pace: a byte per connection every half second.
      changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; });
    }
  }

  int port_;
  std::vector<Connection> connections_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::size_t rounds_ = 0;
  std::thread thread_;
};

// Seconds one call may take. A server the flood holds makes a call wait out a read (a minute),
// and a newcomer that never finds room is closed after its head time (10 s), so the call fails.
// Half the read time tells those apart from a machine so loaded that one call takes seconds
// (calls of a few milliseconds took up to 10 s beside the sanitizer suite on eight busy cores).
constexpr auto kAnswerBound = std::chrono::seconds(30);

TEST(ServeFloodTest, SlowHeadsDoNotLockOutTheTokenHolder) {
  ServeProcess app;
  ASSERT_EQ(app.call("platform").status, 200);
  // More connections than workers and than one peer may hold open.
  constexpr std::size_t kFlood = 300;
  SlowHeadFlood flood(app.port(), kFlood);
  // The server holds the flood's connections, and every one has begun its head.
  ASSERT_TRUE(
      wait_until([&] { return open_sockets(app.pid()) >= 200 && flood.rounds() >= 2; }, std::chrono::seconds(60)));

  for (int i = 0; i < 10; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(app.call("platform").status, 200) << "kept-alive call " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerBound) << "kept-alive call " << i;

    const auto fresh_started = std::chrono::steady_clock::now();
    auto fresh = app.client();
    const auto answer = fresh.Post("/ipc/platform", {{"x-talvo-token", app.token()}}, "{}", "application/json");
    ASSERT_TRUE(answer) << "fresh call " << i;
    EXPECT_EQ(answer->status, 200) << "fresh call " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - fresh_started, kAnswerBound) << "fresh call " << i;
  }
}

TEST(ServeFloodTest, AHeadThatKeepsTricklingIsCutOff) {
  ServeProcess app;
  const int fd = connect_to(app.port());
  ASSERT_GE(fd, 0);
  std::size_t sent = 0;
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  // Each read gets a byte well within any per-read time; only a limit on the whole head ends it.
  const bool cut = wait_until(
      [&] {
        if (closed_by_server(fd)) return true;
        if (sent < kSlowHead.size() && ::send(fd, kSlowHead.data() + sent, 1, MSG_NOSIGNAL) == 1) ++sent;
        never.wait_for(lock, std::chrono::milliseconds(200));
        return false;
      },
      std::chrono::seconds(120));
  ::close(fd);
  EXPECT_TRUE(cut);
  EXPECT_LT(sent, kSlowHead.size());
  EXPECT_EQ(app.call("platform").status, 200);
}

}  // namespace
}  // namespace talvo::testing
