#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.hpp"
#include "base/hex_text.hpp"
#include "support/serve_process.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

const std::string kNonce(64, 'c');
const std::string kProofKey = "dGhlIHNhbXBsZSBub25jZQ==";

// A socket that asks the program to prove itself, as the page does.
class ProofSocket {
 public:
  ProofSocket(int port, const std::string& nonce, const std::string& key = kProofKey)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A guard against a server that never answers; no test waits on it.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const std::string request = "GET /__talvo_alive__?nonce=" + nonce +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: " +
                                key + "\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~ProofSocket() { ::close(fd_); }

  // The answer's head, and the frame that followed it (whole, when there is one).
  std::pair<std::string, std::string> answer() {
    std::string got;
    char buffer[4096];
    const auto frame_whole = [&] {
      const std::size_t end = head_end(got);
      if (got.size() < end + 4) return false;
      const std::size_t length =
          (static_cast<unsigned char>(got[end + 2]) << 8) | static_cast<unsigned char>(got[end + 3]);
      return got.size() >= end + 4 + length;
    };
    while (got.find("\r\n\r\n") == std::string::npos || (got.starts_with("HTTP/1.1 101") && !frame_whole())) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = head_end(got);
    return {got.substr(0, end), end < got.size() ? got.substr(end) : ""};
  }

  // The text of the next frame the program sends after its proof; empty when the socket ends first.
  std::string message() {
    const auto take = [&](std::size_t count) {
      char buffer[4096];
      while (pending_.size() < count) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
      }
      return true;
    };
    if (!take(2)) return {};
    std::size_t length = static_cast<unsigned char>(pending_[1]) & 0x7f;
    std::size_t at = 2;
    if (length >= 126) {
      at = length == 126 ? 4 : 10;
      if (!take(at)) return {};
      length = 0;
      for (std::size_t i = 2; i < at; ++i) length = (length << 8) | static_cast<unsigned char>(pending_[i]);
    }
    if (!take(at + length)) return {};
    std::string text = pending_.substr(at, length);
    pending_.erase(0, at + length);
    return text;
  }

  // Whether the program has ended this socket, without waiting.
  bool ended() const {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  static std::size_t head_end(const std::string& text) {
    const auto at = text.find("\r\n\r\n");
    return at == std::string::npos ? text.size() : at + 4;
  }
  int fd_;
  std::string pending_;
};

std::string keyed_hash(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &size);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string hex_of(const std::string& bytes) {
  return hex_text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string expected_proof(const std::string& secret, int port, const std::string& nonce) {
  return hex_of(keyed_hash(secret, "talvo-alive " + std::to_string(port) + " " + nonce));
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t space; (space = text.find(' ', start)) != std::string::npos; start = space + 1)
    out.push_back(text.substr(start, space - start));
  out.push_back(text.substr(start));
  return out;
}

std::string json_text(const std::string& json, const std::string& name) {
  const std::string start = "\"" + name + "\":\"";
  const auto at = json.find(start);
  if (at == std::string::npos) return {};
  return json.substr(at + start.size(), json.find('"', at + start.size()) - at - start.size());
}

TEST(ServeAliveTest, TheProgramProvesItsSecretsWithoutBeingSentAnyAndHoldsTheSocketWhileItRuns) {
  ServeProcess app;
  // Only a holder of the printed token (or the ticket) learns the ticket.
  EXPECT_EQ(app.raw("GET", "/__talvo_session__", {}).status, 403);
  const auto session = app.raw("GET", "/__talvo_session__", {{"x-talvo-token", app.token()}});
  ASSERT_EQ(session.status, 200);
  const std::string ticket = json_text(session.body, "ticket");
  ASSERT_EQ(ticket.size(), 64u) << session.body;
  EXPECT_EQ(session.body, R"({"ticket":")" + ticket + R"("})");
  EXPECT_EQ(app.raw("GET", "/__talvo_session__", {{"x-talvo-token", ticket}}).body, session.body);

  ProofSocket socket(app.port(), kNonce);
  const auto [head, frame] = socket.answer();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
  // The WebSocket handshake's own check of the key (RFC 6455's example).
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  // One final text frame: a proof under each secret, and neither secret.
  ASSERT_GE(frame.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 126);
  const auto parts = words(frame.substr(4));
  ASSERT_EQ(parts.size(), 2u) << frame;
  EXPECT_EQ(parts[0], expected_proof(app.token(), app.port(), kNonce));
  EXPECT_EQ(parts[1], expected_proof(ticket, app.port(), kNonce));
  EXPECT_NE(parts[0], expected_proof(app.token(), app.port() + 1, kNonce));
  EXPECT_EQ(frame.find(ticket), std::string::npos);
  EXPECT_EQ(frame.find(app.token()), std::string::npos);

  // The ticket opens the program like the printed token.
  EXPECT_EQ(app.raw("POST", "/ipc/platform", {{"x-talvo-token", ticket}}, "{}").status, 200);
  EXPECT_EQ(app.call("platform").status, 200);
  EXPECT_FALSE(socket.ended());
  app.stop();
  EXPECT_TRUE(wait_until([&] { return socket.ended(); }, std::chrono::seconds(60)));
}

// Each page says which runs it carries out, by the nonce of its proof socket, and hears of every
// change to the runs of all live pages on that socket; a page whose socket ends takes its runs along.
TEST(ServeAliveTest, EveryLivePageHearsWhichRunsTheLivePagesCarryOut) {
  ServeProcess app;
  const std::string first_page(64, 'a'), second_page(64, 'b');
  auto first = std::make_unique<ProofSocket>(app.port(), first_page);
  ProofSocket second(app.port(), second_page);
  ASSERT_TRUE(first->answer().first.starts_with("HTTP/1.1 101 "));
  ASSERT_TRUE(second.answer().first.starts_with("HTTP/1.1 101 "));
  // A socket stands for one page: another socket with its nonce is refused.
  ProofSocket copy(app.port(), second_page);
  EXPECT_TRUE(copy.answer().first.starts_with("HTTP/1.1 400 "));
  const auto declare = [&](const std::string& page, const std::string& runs, const std::string& token) {
    return app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", token}},
                   R"({"page":")" + page + R"(","runs":)" + runs + "}");
  };

  const auto refused = [&](const std::string& page, const std::string& runs, const std::string& token) {
    return declare(page, runs, token).status;
  };
  EXPECT_EQ(refused(first_page, R"(["n1"])", ""), 403);
  EXPECT_EQ(refused(first_page, R"(["n1"])", app.token() + "x"), 403);
  EXPECT_EQ(refused(std::string(64, 'e'), R"(["n1"])", app.token()), 404) << "no such socket";
  EXPECT_EQ(refused(first_page, R"(["a b"])", app.token()), 400);
  EXPECT_EQ(refused(first_page, R"([7])", app.token()), 400);
  EXPECT_EQ(refused(first_page, R"("n1")", app.token()), 400);
  EXPECT_EQ(refused(first_page, "[\"" + std::string(65, 'n') + "\"]", app.token()), 400);
  EXPECT_EQ(app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", app.token()}},
                    R"({"page":")" + first_page + R"(","runs":[],"news":"yes"})")
                .status,
            400);

  const auto first_said = declare(first_page, R"(["run-1"])", app.token());
  EXPECT_EQ(first_said.status, 200);
  EXPECT_EQ(first_said.body, R"({"runs":["run-1"],"version":1})");
  EXPECT_EQ(first->message(), "runs 1 run-1");
  // A page that has said nothing hears nothing; once it has, it hears each change.
  EXPECT_EQ(declare(second_page, "[]", app.token()).body, R"({"runs":["run-1"],"version":1})");
  EXPECT_EQ(declare(first_page, R"(["run-1","run-2"])", app.token()).body, R"({"runs":["run-1","run-2"],"version":2})");
  EXPECT_EQ(second.message(), "runs 2 run-1 run-2");
  EXPECT_EQ(first->message(), "runs 2 run-1 run-2");
  EXPECT_EQ(declare(second_page, R"(["run-3"])", app.token()).body,
            R"({"runs":["run-1","run-2","run-3"],"version":3})");
  EXPECT_EQ(second.message(), "runs 3 run-1 run-2 run-3");
  // A page that stored something of its runs says so: the others hear it though the runs are the same.
  EXPECT_EQ(app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", app.token()}},
                    R"({"page":")" + first_page + R"(","runs":["run-1","run-2"],"news":true})")
                .body,
            R"({"runs":["run-1","run-2","run-3"],"version":4})");
  EXPECT_EQ(second.message(), "runs 4 run-1 run-2 run-3");
  EXPECT_EQ(first->message(), "runs 3 run-1 run-2 run-3");
  EXPECT_EQ(first->message(), "runs 4 run-1 run-2 run-3");

  // The first page goes (a closed tab, a reload, a crash): its runs go with it.
  first.reset();
  EXPECT_EQ(second.message(), "runs 5 run-3");
  EXPECT_EQ(refused(first_page, R"(["run-1"])", app.token()), 404);
  EXPECT_EQ(declare(second_page, "[]", app.token()).body, R"({"runs":[],"version":6})");
  EXPECT_EQ(second.message(), "runs 6");
}

TEST(ServeAliveTest, AMalformedQuestionGetsNoProof) {
  ServeProcess app;
  struct Case {
    const char* name;
    std::string nonce;
    std::string key;
  };
  const Case cases[] = {
      {"a short nonce", std::string(31, 'c'), kProofKey},
      {"a nonce that is not hex", std::string(63, 'c') + "g", kProofKey},
      {"no nonce", "", kProofKey},
      {"a key that is not 16 bytes", kNonce, "c2hvcnQ="},
  };
  for (const auto& c : cases) {
    ProofSocket socket(app.port(), c.nonce, c.key);
    EXPECT_TRUE(socket.answer().first.starts_with("HTTP/1.1 400 ")) << c.name;
  }
}

TEST(ServeAliveTest, HeldSocketsPastTheirNumberAreLetGo) {
  ServeProcess app;
  std::vector<std::unique_ptr<ProofSocket>> sockets;
  // One more than the program holds.
  for (int i = 0; i < 33; ++i) {
    sockets.push_back(
        std::make_unique<ProofSocket>(app.port(), kNonce.substr(2) + (i < 10 ? "0" : "") + std::to_string(i)));
    ASSERT_TRUE(sockets.back()->answer().first.starts_with("HTTP/1.1 101 ")) << i;
  }
  const auto ended = [&] {
    return std::count_if(sockets.begin(), sockets.end(), [](const auto& socket) { return socket->ended(); });
  };
  EXPECT_TRUE(wait_until([&] { return ended() > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(ended(), 1);
  EXPECT_EQ(app.call("platform").status, 200);
}

}  // namespace
}  // namespace talvo::testing
