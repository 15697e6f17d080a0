#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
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
  int fd() const { return fd_; }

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

  // One whole answer on a kept-alive connection: its status line, or nothing when the server
  // closed the connection first.
  std::string answer() {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n")) {
      if (::recv(fd_, &c, 1, 0) != 1) return {};
      head += c;
    }
    const auto length_at = head.find("Content-Length: ");
    std::size_t left = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
    char buffer[4096];
    while (left > 0) {
      const ssize_t n = ::recv(fd_, buffer, std::min(left, sizeof buffer), 0);
      if (n <= 0) return {};
      left -= static_cast<std::size_t>(n);
    }
    return head.substr(0, head.find("\r\n"));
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

// A held answer's line: later messages reach the client as it reads, its end is heard of when
// the client leaves, and a client that takes nothing is let go once too much waits for it.
TEST(HttpServerTest, AHeldAnswerCarriesLaterMessagesUntilItsClientLeaves) {
  std::mutex mutex;
  std::vector<std::shared_ptr<HeldLine>> lines;
  std::atomic<int> ended{0};
  std::vector<bool> left;  // whether the client went, for each line that ended
  HttpServer server([&](ServerRequest&) {
    auto line = std::make_shared<HeldLine>();
    line->on_end([&](bool client_left) {
      std::lock_guard lock(mutex);
      left.push_back(client_left);
      ++ended;
    });
    {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    }
    ServerResponse answer{101, {}, {{"Upgrade", "websocket"}}, "first;"};
    answer.held = true;
    answer.line = line;
    return answer;
  });
  const int port = *server.bind(0);
  std::thread running([&] { server.run(); });
  const auto line_count = [&] {
    std::lock_guard lock(mutex);
    return lines.size();
  };
  const auto line = [&](std::size_t i) {
    std::lock_guard lock(mutex);
    return lines[i];
  };

  {
    Client reader(port);
    reader.send(get_request("/held"));
    ASSERT_TRUE(wait_until([&] { return line_count() == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(line(0)->send("second;"));
    EXPECT_TRUE(line(0)->send("third;"));
    std::string got;
    char buffer[256];
    while (got.find("third;") == std::string::npos) {
      const ssize_t n = ::recv(reader.fd(), buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0) << got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nfirst;second;third;")) << got;
    EXPECT_EQ(got.find("Content-Length"), std::string::npos);
    EXPECT_EQ(ended, 0);
  }
  // The client left: the line ends once, and takes nothing more.
  ASSERT_TRUE(wait_until([&] { return ended == 1; }, std::chrono::seconds(60)));
  EXPECT_FALSE(line(0)->send("late;"));
  std::vector<bool> heard;
  line(0)->on_end([&](bool client_left) { heard.push_back(client_left); });
  EXPECT_EQ(heard, std::vector<bool>{true}) << "a handler given after the end runs at once";

  // A client that reads nothing is let go once more than the backlog waits for it.
  Client idle(port);
  idle.send(get_request("/held"));
  ASSERT_TRUE(wait_until([&] { return line_count() == 2; }, std::chrono::seconds(60)));
  const std::string piece(64 * 1024, 'x');
  bool taken = true;
  for (std::size_t sent = 0; taken && sent < 64 * HeldLine::kBacklog; sent += piece.size())
    taken = line(1)->send(piece);
  EXPECT_FALSE(taken);
  EXPECT_TRUE(wait_until([&] { return ended == 2; }, std::chrono::seconds(60)));
  EXPECT_TRUE(wait_until([&] { return server.open_connections() == 0; }, std::chrono::seconds(60)));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(left, (std::vector<bool>{true, false})) << "the first client went; the server let the second go";
  }

  server.stop();
  running.join();
}

// Held answers of senders not proven are let go past their number, the oldest first; a proven
// sender's never is, however many strangers come after it.
TEST(HttpServerTest, StrangersPastTheNumberOfHeldAnswersEndTheirOwnNeverAProvenOne) {
  std::atomic<int> proven_ended{0};
  HttpLimits limits;
  limits.held_connections = 2;
  HttpServer server(
      [&](ServerRequest& request) {
        auto line = std::make_shared<HeldLine>();
        const bool proven = request.path == "/proven";
        if (proven) line->on_end([&](bool) { ++proven_ended; });
        ServerResponse answer{101, {}, {{"Upgrade", "websocket"}}, "held;"};
        answer.held = true;
        answer.line = line;
        answer.sender_proven = proven;
        return answer;
      },
      limits);
  const int port = *server.bind(0);
  std::thread running([&] { server.run(); });
  const auto held = [&](Client& client) {
    std::string got;
    char c;
    while (!got.ends_with("held;") && ::recv(client.fd(), &c, 1, 0) == 1) got += c;
    return got.ends_with("held;");
  };

  Client page(port);
  page.send(get_request("/proven"));
  ASSERT_TRUE(held(page));
  std::vector<std::unique_ptr<Client>> strangers;
  for (int i = 0; i < 6; ++i) {
    strangers.push_back(std::make_unique<Client>(port));
    strangers.back()->send(get_request("/stranger"));
    ASSERT_TRUE(held(*strangers.back())) << i;
  }
  // Four strangers went, the oldest first; the page's answer stands.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(strangers[i]->read_to_end(), "") << i;
  EXPECT_TRUE(wait_until([&] { return server.open_connections() == 3; }, std::chrono::seconds(60)));
  EXPECT_EQ(proven_ended, 0);
  pollfd ready{page.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the page's socket is open and quiet";

  server.stop();
  running.join();
}

// Cookies are no request's business here: a head whose cookies alone are far past the head's
// limit is answered, and its handler sees every other line and no cookie.
TEST(HttpServerTest, CookieLinesCountAgainstNoLimitAndReachNoHandler) {
  std::mutex mutex;
  std::vector<std::string> seen;
  HttpServer server([&](ServerRequest& request) {
    std::string names;
    for (const auto& [name, value] : request.headers) names += name + "=" + value + ";";
    std::lock_guard lock(mutex);
    seen.push_back(names);
    return ServerResponse{200, "text/plain", {}, "ok"};
  });
  const int port = *server.bind(0);
  std::thread running([&] { server.run(); });

  // What a browser sends after a page set sixty cookies of 4 KB for the host: 240 KB in one line.
  std::string cookies;
  for (int i = 0; i < 60; ++i) cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(4090, 'v');
  const struct {
    const char* what;
    std::string fields;
    std::string answer;
  } cases[] = {
      {"one line of them", "Cookie: " + cookies + "\r\nX-After: 1\r\n", "HTTP/1.1 200 OK"},
      {"a line each, in any case", "cookie: a=1\r\nX-Before: 2\r\nCOOKIE: " + cookies + "\r\nCoOkIe:\r\n",
       "HTTP/1.1 200 OK"},
      {"a name that only starts like it", "Cookies: a=1\r\n", "HTTP/1.1 200 OK"},
      {"other lines past the limit", "X-Big: " + std::string(70 * 1024, 'a') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"more cookies than any browser sends", "Cookie: " + std::string(HttpLimits{}.cookie_bytes, 'c') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    Client client(port);
    client.send("GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.answer(), c.answer) << c.what;
    if (c.answer.ends_with("200 OK")) {
      // The request after it on the connection is read as its own.
      EXPECT_EQ(client.answer(), "HTTP/1.1 200 OK") << c.what;
    }
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"host=127.0.0.1;x-after=1;", "host=x;",   //
                                              "host=127.0.0.1;x-before=2;", "host=x;",  //
                                              "host=127.0.0.1;cookies=a=1;", "host=x;"}));
  }

  server.stop();
  running.join();
}

// A socket bound elsewhere (here on ::1) is served like the server's own.
TEST(HttpServerTest, ListensOnASocketBoundElsewhere) {
  const int six = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(six, 0);
  const int on = 1;
  ::setsockopt(six, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (::bind(six, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(six);
    GTEST_SKIP() << "this machine has no ::1";
  }
  socklen_t size = sizeof address;
  ::getsockname(six, reinterpret_cast<sockaddr*>(&address), &size);
  HttpServer server([](ServerRequest&) { return ServerResponse{200, "text/plain", {}, "over ::1"}; });
  ASSERT_TRUE(server.listen_on(six));
  std::thread running([&] { server.run(); });

  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[1024];
  for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(client);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("over ::1")) << got;

  server.stop();
  running.join();
}

// A server like the media server: few workers, room for 64 connections, and requests under
// /secret/ prove their sender. Its connections wait as long as a test needs.
class ProvingServer {
 public:
  // `as_shipped`: the media server's own head and idle times, so that silent and idle
  // connections go as they do in the window.
  explicit ProvingServer(bool as_shipped = false)
      : server_(
            [](ServerRequest& request) {
              if (!request.path.starts_with("/secret/")) return refusal(404, "not found");
              ServerResponse answer{200, "text/plain", {}, "media"};
              answer.sender_proven = true;
              return answer;
            },
            limits(as_shipped)) {
    port_ = *server_.bind(0);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~ProvingServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::size_t open() const { return server_.open_connections(); }

 private:
  static HttpLimits limits(bool as_shipped) {
    HttpLimits limits;
    limits.workers = 4;
    limits.connections = 64;
    limits.connections_per_peer = 64;
    if (!as_shipped) limits.head_seconds = limits.idle_seconds = limits.answer_seconds = 600;
    limits.close_refused_when_crowded = as_shipped;
    return limits;
  }
  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Connections from the test's own address that never show the secret, each of a kind:
// pipelining requests and asking again as the answers come; connecting and saying nothing; or
// asking once and keeping the connection open without a word more. Each connects again
// whenever the server closes it.
enum class Knock { Pipelining, Silent, AskOnce };

class Flood {
 public:
  Flood(int port, std::size_t connections, std::vector<Knock> kinds = {Knock::Pipelining})
      : port_(port), slots_(connections), kinds_(std::move(kinds)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (auto& slot : slots_) {
      if (slot.fd >= 0) ::close(slot.fd);
    }
  }
  // Connections the server closed.
  std::size_t pushed_out() const { return pushed_out_; }

 private:
  struct Slot {
    int fd = -1;
    std::string out;  // requests not yet taken by the socket
    bool asked = false;
  };

  void run() {
    std::string batch;
    for (int i = 0; i < 16; ++i) batch += get_request("/flood");
    std::vector<pollfd> polled(slots_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        auto& slot = slots_[i];
        const Knock kind = kinds_[i % kinds_.size()];
        if (slot.fd < 0) slot.fd = connected();
        if (slot.out.empty() && kind == Knock::Pipelining) slot.out = batch;
        if (!slot.asked && kind == Knock::AskOnce) slot.out = get_request("/flood");
        slot.asked = kind != Knock::Pipelining;
        send_some(slot);
        polled[i] = pollfd{slot.fd, static_cast<short>(POLLIN | (slot.out.empty() ? 0 : POLLOUT)), 0};
      }
      // The time out only lets the flood see that it is to stop.
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char sink[64 * 1024];
        ssize_t n = 0;
        while ((n = ::recv(slots_[i].fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          ::close(slots_[i].fd);
          slots_[i] = Slot{};
          ++pushed_out_;
        }
      }
    }
  }

  int connected() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }

  static void send_some(Slot& slot) {
    const ssize_t n = ::send(slot.fd, slot.out.data(), slot.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) slot.out.erase(0, static_cast<std::size_t>(n));
  }

  int port_;
  std::vector<Slot> slots_;
  std::vector<Knock> kinds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> pushed_out_{0};
  std::thread thread_;
};

constexpr std::size_t kFloodConnections = 100;

// Until the server has pushed out about every flood connection twice: it is over its limit and
// making room all the time.
void wait_for_the_flood(const Flood& flood) {
  ASSERT_TRUE(wait_until([&] { return flood.pushed_out() >= 2 * kFloodConnections; }, std::chrono::seconds(60)));
}

TEST(HttpServerFlood, APlayerThatConnectedBeforeAFloodIsAnsweredAfterIt) {
  ProvingServer server;
  Client player(server.port());
  player.send(get_request("/secret/first"));
  ASSERT_EQ(player.answer(), "HTTP/1.1 200 OK");
  {
    Flood flood(server.port(), kFloodConnections);
    wait_for_the_flood(flood);
    // Asked while the flood goes on, on the connection it had before.
    player.send(get_request("/secret/again"));
    EXPECT_EQ(player.answer(), "HTTP/1.1 200 OK");
  }
  player.send(get_request("/secret/after"));
  EXPECT_EQ(player.answer(), "HTTP/1.1 200 OK");
}

// Newcomers all look alike until they ask: the player's connection waits its turn with the
// flood's, and gets in as the flood's refused connections make room.
TEST(HttpServerFlood, PlayersGetInBesideConnectionsThatKeepAskingWithoutTheSecret) {
  ProvingServer server;
  Flood flood(server.port(), kFloodConnections);
  wait_for_the_flood(flood);
  for (int k = 0; k < 5; ++k) {
    Client player(server.port());
    player.send(get_request("/secret/" + std::to_string(k)));
    EXPECT_EQ(player.answer(), "HTTP/1.1 200 OK") << "player " << k;
  }
}

// Up to half its places taken, the media server keeps a refused sender's connection for its next
// request; past half, it answers and closes it, so that the places go to senders with the secret.
TEST(HttpServerFlood, PastHalfItsPlacesTheServerClosesRefusedConnectionsAndKeepsProvenOnes) {
  ProvingServer server(/*as_shipped=*/true);
  std::vector<std::unique_ptr<Client>> silent;
  const auto hold = [&](std::size_t open) {
    while (server.open() < open) {
      silent.push_back(std::make_unique<Client>(server.port()));
      ASSERT_TRUE(wait_until([&] { return server.open() >= silent.size() + 2; }, std::chrono::seconds(60)));
    }
  };
  Client stranger(server.port());
  Client player(server.port());
  stranger.send(get_request("/flood"));
  ASSERT_EQ(stranger.answer(), "HTTP/1.1 404 Not Found");
  player.send(get_request("/secret/a"));
  ASSERT_EQ(player.answer(), "HTTP/1.1 200 OK");
  // Half the 64 places taken: still kept.
  hold(32);
  stranger.send(get_request("/flood"));
  EXPECT_EQ(stranger.answer(), "HTTP/1.1 404 Not Found");
  // One more: the refusal is the connection's last answer.
  hold(33);
  stranger.send(get_request("/flood"));
  const std::string last = stranger.read_to_end();
  EXPECT_TRUE(last.starts_with("HTTP/1.1 404 Not Found\r\n")) << last;
  EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
  player.send(get_request("/secret/b"));
  EXPECT_EQ(player.answer(), "HTTP/1.1 200 OK");
}

// A flood of every kind at once, on the server's own head and idle times: players that open a
// connection and ask on it a moment later, as a web view does, are still let in and answered.
TEST(HttpServerFlood, PlayersThatAskAMomentAfterConnectingGetInBesideAMixedFlood) {
  ProvingServer server(/*as_shipped=*/true);
  Flood flood(server.port(), kFloodConnections, {Knock::Pipelining, Knock::Silent, Knock::AskOnce});
  wait_for_the_flood(flood);
  std::vector<std::string> failed;
  for (int k = 0; k < 40; ++k) {
    const auto start = std::chrono::steady_clock::now();
    Client player(server.port());
    // A web view opens a connection ahead and asks on it a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    player.send(get_request("/secret/" + std::to_string(k)));
    if (const auto answer = player.answer(); answer != "HTTP/1.1 200 OK") {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      failed.push_back(std::to_string(k) + ": '" + answer + "' after " + std::to_string(waited.count()) + " ms");
    }
  }
  EXPECT_TRUE(failed.empty()) << failed.size()
                              << " of 40 players were not answered: " << ::testing::PrintToString(failed);
}

}  // namespace
}  // namespace talvo
