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
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// A socket that asks the program to prove itself, as the page does.
class ProofSocket {
 public:
  ProofSocket(int port, const std::string& nonce, const std::string& key = kKey)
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

  // The answer's head, and what followed it.
  std::pair<std::string, std::string> answer() {
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n") == std::string::npos ||
           (got.starts_with("HTTP/1.1 101") && got.size() < head_end(got) + 66)) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = head_end(got);
    return {got.substr(0, end), end < got.size() ? got.substr(end) : ""};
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
};

std::string expected_proof(const std::string& token, int port, const std::string& nonce) {
  const std::string message = "talvo-alive " + std::to_string(port) + " " + nonce;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  return hex_text(digest, size);
}

TEST(ServeAliveTest, TheProgramProvesItsTokenAndPortWithoutBeingSentEitherAndHoldsTheSocketWhileItRuns) {
  ServeProcess app;
  ProofSocket socket(app.port(), kNonce);
  const auto [head, frame] = socket.answer();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
  // The WebSocket handshake's own check of the key (RFC 6455's example).
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  const std::string proof = expected_proof(app.token(), app.port(), kNonce);
  // One final text frame holding the proof.
  const std::string frame_head = {static_cast<char>(0x81), static_cast<char>(proof.size())};
  EXPECT_EQ(frame, frame_head + proof);
  EXPECT_NE(expected_proof(app.token(), app.port() + 1, kNonce), proof);

  EXPECT_EQ(app.call("platform").status, 200);
  EXPECT_FALSE(socket.ended());
  app.stop();
  EXPECT_TRUE(wait_until([&] { return socket.ended(); }, std::chrono::seconds(60)));
}

TEST(ServeAliveTest, AMalformedQuestionGetsNoProof) {
  ServeProcess app;
  struct Case {
    const char* name;
    std::string nonce;
    std::string key;
  };
  const Case cases[] = {
      {"a short nonce", std::string(31, 'c'), kKey},
      {"a nonce that is not hex", std::string(63, 'c') + "g", kKey},
      {"no nonce", "", kKey},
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
    sockets.push_back(std::make_unique<ProofSocket>(app.port(), kNonce));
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
