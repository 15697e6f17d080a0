#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"

namespace talvo {
namespace {

// One scripted answer: its head, then a body sent with the head or only once the test says so.
struct RawReply {
  std::string head;
  std::string body;
  bool body_later = false;
  bool released = false;  // the test's request has returned: the late body may go now
  bool body_sent = false;
};

// A plain HTTP/1.1 server on 127.0.0.1 that writes scripted bytes as they are, one connection
// a thread, so a reply can break the rules the way a careless server does.
class RawHttpFake {
 public:
  RawHttpFake() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawHttpFake() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  RawReply& queue(std::string head, std::string body = {}, bool body_later = false) {
    std::lock_guard lock(mutex_);
    auto& reply = replies_.emplace_back();
    reply.head = std::move(head);
    reply.body = std::move(body);
    reply.body_later = body_later;
    return reply;
  }

  // Lets a late body go and waits until it is written (or the client has gone).
  void release_body(RawReply& reply) {
    std::unique_lock lock(mutex_);
    reply.released = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return reply.body_sent; });
  }

  int connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Answers each request on the connection with the next scripted reply, until the client leaves.
  void serve(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(got));
      }
      pending.erase(0, end + 4);
      RawReply* reply = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (next_ == replies_.size()) return;
        reply = &replies_[next_++];
      }
      if (!reply->body_later) {
        write_all(fd, reply->head + reply->body);
        continue;
      }
      write_all(fd, reply->head);
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reply->released || stopping_; });
        if (stopping_) return;
      }
      write_all(fd, reply->body);
      {
        std::lock_guard lock(mutex_);
        reply->body_sent = true;
      }
      changed_.notify_all();
    }
  }

  static void write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return;  // the client has gone; what it was sent no longer matters
      sent += static_cast<std::size_t>(wrote);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<RawReply> replies_;
  std::size_t next_ = 0;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

std::shared_ptr<HttpClient> client() {
  auto built = HttpClient::build({});
  EXPECT_TRUE(built.has_value());
  return *built;
}

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// HTTP gives a reply to HEAD, and a 101, 204 or 304 reply, no content whatever the server sends
// after the head: the reply ends at its head, and the stray bytes must not be read as the
// start of the next reply on a reused connection.
TEST(BodylessReplies, StrayBytesAfterTheHeadAreIgnoredAndSpoilNoLaterRequest) {
  struct Case {
    const char* method;
    const char* head;
    int status;
  };
  const Case cases[] = {
      {"GET", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 11\r\n\r\n", 304},
      {"GET", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n", 304},
      {"DELETE", "HTTP/1.1 204 No Content\r\nContent-Length: 11\r\n\r\n", 204},
      {"GET", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n", 101},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", 200},
  };
  for (const bool body_later : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.head) + (body_later ? " (body later)" : " (body with the head)"));
      RawHttpFake fake;
      auto& stray = fake.queue(c.head, "stray bytes", body_later);
      fake.queue(kOk);
      const auto http = client();

      HttpRequest request;
      request.method = c.method;
      request.url = fake.url("/manifest");
      request.headers = {{"If-None-Match", "\"v1\""}};
      const auto first = http->send(request);
      ASSERT_TRUE(first.has_value()) << first.error().display_text();
      EXPECT_EQ(first->status, c.status);
      EXPECT_EQ(first->body, "");
      EXPECT_FALSE(first->body_cut);
      EXPECT_EQ(first->header("etag").value_or("\"v1\""), "\"v1\"");
      if (body_later) fake.release_body(stray);

      const auto second = http->send(get(fake.url("/next")));
      ASSERT_TRUE(second.has_value()) << second.error().display_text();
      EXPECT_EQ(second->status, 200);
      EXPECT_EQ(second->body, "ok");
    }
  }
}

TEST(BodylessReplies, InterimRepliesStillLeadToTheFinalOne) {
  RawHttpFake fake;
  fake.queue("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" + std::string(kOk));
  const auto answer = client()->send(get(fake.url("/page")));
  ASSERT_TRUE(answer.has_value()) << answer.error().display_text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");
  EXPECT_FALSE(answer->header("link").has_value());
}

TEST(BodylessReplies, ConnectionsAreStillReusedAfterAnOrdinaryReply) {
  RawHttpFake fake;
  fake.queue(kOk);
  fake.queue(kOk);
  const auto http = client();
  ASSERT_TRUE(http->send(get(fake.url("/a"))).has_value());
  ASSERT_TRUE(http->send(get(fake.url("/b"))).has_value());
  EXPECT_EQ(fake.connections(), 1);
}

// A reply that is not HTTP at all is a failed exchange, not a request that could not be built.
TEST(BodylessReplies, AReplyThatIsNotHttpIsASendingError) {
  RawHttpFake fake;
  fake.queue("stray bytes\r\n\r\n");
  const auto answer = client()->send(get(fake.url("/page")));
  ASSERT_FALSE(answer.has_value());
  const auto text = answer.error().display_text();
  EXPECT_NE(text.find("error sending request"), std::string::npos) << text;
}

}  // namespace
}  // namespace talvo
