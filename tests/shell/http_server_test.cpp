#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/http_server.hpp"
#include "support/wait_until.hpp"

namespace talvo {
namespace {

using testing::wait_until;

constexpr std::size_t kBigAnswer = 32 * 1024 * 1024;

// A client that asks and then reads only when told to, with a small receive buffer so the
// server cannot park a large answer in the kernel.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A guard against a server that never answers; no test waits on it.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  }
  ~Client() { ::close(fd_); }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Everything until the server closes the connection (or the guard runs out).
  std::string read_to_end() {
    std::string got;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The first answer's status line, read up to its end.
  std::string status_line() {
    std::string got;
    char c;
    while (got.find("\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) got += c;
    return got;
  }

 private:
  int fd_;
};

std::string get_request(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// A server on a free port whose /big answer is 32 MiB of shared bytes and /small a word; it
// counts the /big requests its handler has seen.
class Server {
 public:
  explicit Server(HttpLimits limits)
      : big_(std::make_shared<const std::string>(kBigAnswer, 'x')),
        server_(
            [this](ServerRequest& request) {
              ServerResponse response{200, "text/plain", {}, {}};
              if (request.path == "/big") {
                response.shared_body = big_;
                std::lock_guard lock(mutex_);
                ++big_requests_;
              } else {
                response.body = "small";
              }
              return response;
            },
            limits) {
    port_ = *server_.bind(0);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::size_t big_requests() {
    std::lock_guard lock(mutex_);
    return big_requests_;
  }
  HttpServer& http() { return server_; }

 private:
  std::shared_ptr<const std::string> big_;
  std::mutex mutex_;
  std::size_t big_requests_ = 0;
  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpServerTest, ReadersThatDoNotReadHoldNoWorkerAndOneAnswerEach) {
  HttpLimits limits;
  limits.workers = 1;
  limits.answer_seconds = 600;  // no answer runs out of time during this test
  Server server(limits);
  // Each asks for the big answer three times in one go and never reads.
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<Client>(server.port()));
    stalled.back()->send(get_request("/big") + get_request("/big") + get_request("/big"));
  }
  ASSERT_TRUE(wait_until([&] { return server.big_requests() >= 4; }, std::chrono::seconds(60)));

  Client fresh(server.port());
  fresh.send(get_request("/small"));
  EXPECT_EQ(fresh.status_line(), "HTTP/1.1 200 OK\r\n");
  // A connection's next request waits until its answer is out, so no more answers pile up.
  EXPECT_EQ(server.big_requests(), 4u);

  // A client that takes its answer gets all of it meanwhile.
  Client reader(server.port());
  reader.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string whole = reader.read_to_end();
  ASSERT_NE(whole.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(whole.size() - whole.find("\r\n\r\n") - 4, kBigAnswer);
}

TEST(HttpServerTest, AnAnswerNotTakenInTimeEndsItsConnection) {
  HttpLimits limits;
  limits.answer_seconds = 1;
  limits.answer_bytes_per_second = std::uint64_t{1} << 40;  // the size adds no time
  Server server(limits);
  Client slow(server.port());
  slow.send(get_request("/big"));
  ASSERT_TRUE(wait_until([&] { return server.big_requests() == 1; }, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until([&] { return server.http().open_connections() == 0; }, std::chrono::seconds(60)));
  // What was written before the end is all there is: the answer stops short.
  const std::string got = slow.read_to_end();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(got.size(), kBigAnswer);
}

// The server's own refusals, made before any handler runs, say why and name no page either.
TEST(HttpServerTest, RefusalsBeforeTheHandlerCarryTheirStatusAndNoReferrer) {
  Server server(HttpLimits{});
  const struct {
    std::string request;
    std::string status;
  } cases[] = {
      {"GET /" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET /?q=" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 Length Required"},
      {"GET nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    client.send(c.request);
    const std::string got = client.read_to_end();
    EXPECT_TRUE(got.starts_with(c.status + "\r\n")) << got.substr(0, 60);
    EXPECT_NE(got.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << c.status;
  }
  // A target just under the limit is a request like any other.
  Client fits(server.port());
  fits.send(get_request("/" + std::string(16 * 1024 - 1, 'a')));
  EXPECT_EQ(fits.status_line(), "HTTP/1.1 200 OK\r\n");
}

}  // namespace
}  // namespace talvo
