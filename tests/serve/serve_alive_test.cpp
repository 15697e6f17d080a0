#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.hpp"
#include "base/hex_text.hpp"
#include "support/serve_process.hpp"
#include "support/shipped_build.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

const std::string kNonce(64, 'c');
const std::string kPage(64, 'd');
const std::string kProofKey = "dGhlIHNhbXBsZSBub25jZQ==";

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

// What shows the program that a page holds the secret, as the page works it out.
std::string claim_of(const std::string& secret, const std::string& page, const std::string& nonce) {
  return hex_of(keyed_hash(secret, "talvo-page " + page + " " + nonce));
}

// What a socket asks with: the query's members as sent, and the handshake's key.
struct Ask {
  std::string nonce = kNonce;
  std::string page = kPage;
  std::string claim;
  std::string key = kProofKey;
};

// The question a page of the run asks: its page id, a fresh nonce, and its claim under the token.
Ask page_ask(const ServeProcess& app, const std::string& page, const std::string& nonce) {
  return Ask{nonce, page, claim_of(app.token(), page, nonce)};
}

// A socket that asks the program to prove itself, as the page does.
class ProofSocket {
 public:
  // `receive_buffer`: a small one (in bytes) for a page that falls behind in reading; 0: the system's.
  ProofSocket(const ServeProcess& app, const Ask& ask, int receive_buffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A guard against a server that never answers; no test waits on it.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(app.port()));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    std::string query = "nonce=" + ask.nonce;
    if (!ask.page.empty()) query += "&page=" + ask.page;
    if (!ask.claim.empty()) query += "&claim=" + ask.claim;
    const std::string request = "GET /__talvo_alive__?" + query + " HTTP/1.1\r\nHost: " + app.host() +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: " +
                                ask.key + "\r\n\r\n";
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
    if (got.starts_with("HTTP/1.1 101") && frame_whole()) {
      const std::size_t length =
          (static_cast<unsigned char>(got[end + 2]) << 8) | static_cast<unsigned char>(got[end + 3]);
      pending_ = got.substr(end + 4 + length);
      return {got.substr(0, end), got.substr(end, 4 + length)};
    }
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
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
  }

  // The port this end of the socket was given.
  int local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

  // Reads everything the program sent until it ended the socket; false when the guard ran out first.
  bool read_to_end() {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  static std::size_t head_end(const std::string& text) {
    const auto at = text.find("\r\n\r\n");
    return at == std::string::npos ? text.size() : at + 4;
  }
  int fd_;
  std::string pending_;
};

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

  ProofSocket socket(app, page_ask(app, kPage, kNonce));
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

// A socket is held open only for a page that shows it holds the run's printed token or its ticket
// (a keyed hash of its page id and the nonce, never the secret); a malformed question is refused
// as such.
TEST(ServeAliveTest, OnlyAPageThatShowsTheRunsSecretHoldsASocket) {
  ServeProcess app;
  const std::string ticket =
      json_text(app.raw("GET", "/__talvo_session__", {{"x-talvo-token", app.token()}}).body, "ticket");
  const std::string other_page(64, 'e'), other_nonce(64, 'f');
  struct Case {
    const char* what;
    Ask ask;
    int status;
  };
  const Case cases[] = {
      {"the printed token's claim", page_ask(app, kPage, kNonce), 101},
      {"the ticket's claim", {kNonce, other_page, claim_of(ticket, other_page, kNonce)}, 101},
      {"no claim", {kNonce, kPage, ""}, 403},
      {"a claim under another secret", {kNonce, kPage, claim_of(app.token() + "x", kPage, kNonce)}, 403},
      {"another nonce's claim", {kNonce, kPage, claim_of(app.token(), kPage, other_nonce)}, 403},
      {"another page's claim", {kNonce, kPage, claim_of(app.token(), other_page, kNonce)}, 403},
      {"the printed token itself as the claim", {kNonce, kPage, app.token()}, 403},
      {"a short nonce", page_ask(app, kPage, std::string(31, 'c')), 400},
      {"a nonce that is not hex", page_ask(app, kPage, std::string(63, 'c') + "g"), 400},
      {"no nonce", page_ask(app, kPage, ""), 400},
      {"no page", page_ask(app, "", kNonce), 400},
      {"a page that is not hex", page_ask(app, std::string(64, 'z'), kNonce), 400},
      {"a key that is not 16 bytes", {kNonce, kPage, claim_of(app.token(), kPage, kNonce), "c2hvcnQ="}, 400},
  };
  for (const auto& c : cases) {
    ProofSocket socket(app, c.ask);
    const auto head = socket.answer().first;
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.what << ": " << head;
  }
}

// Each page says which runs it carries out, by the id it opened its proof socket with, and hears
// of every change to the runs of all live pages on that socket; a page that closes its socket
// takes its runs along.
TEST(ServeAliveTest, EveryLivePageHearsWhichRunsTheLivePagesCarryOut) {
  ServeProcess app;
  const std::string first_page(64, 'a'), second_page(64, 'b');
  auto first = std::make_unique<ProofSocket>(app, page_ask(app, first_page, std::string(64, '1')));
  ProofSocket second(app, page_ask(app, second_page, std::string(64, '2')));
  ASSERT_TRUE(first->answer().first.starts_with("HTTP/1.1 101 "));
  ASSERT_TRUE(second.answer().first.starts_with("HTTP/1.1 101 "));
  const auto declare = [&](const std::string& page, const std::string& runs, const std::string& token) {
    return app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", token}},
                   R"({"page":")" + page + R"(","runs":)" + runs + "}");
  };

  const auto refused = [&](const std::string& page, const std::string& runs, const std::string& token) {
    return declare(page, runs, token).status;
  };
  EXPECT_EQ(refused(first_page, R"(["n1"])", ""), 403);
  EXPECT_EQ(refused(first_page, R"(["n1"])", app.token() + "x"), 403);
  EXPECT_EQ(refused(std::string(64, 'e'), R"(["n1"])", app.token()), 404) << "no such page";
  EXPECT_EQ(refused(std::string(64, '1'), R"(["n1"])", app.token()), 404) << "a nonce names no page";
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

  // The first page asks again on a new socket while its first is open (a command of it reached
  // nothing): the new one stands for it, and the old one's end takes nothing along.
  auto again = std::make_unique<ProofSocket>(app, page_ask(app, first_page, std::string(64, '3')));
  ASSERT_TRUE(again->answer().first.starts_with("HTTP/1.1 101 "));
  first.reset();
  EXPECT_EQ(declare(second_page, R"(["run-3"])", app.token()).body,
            R"({"runs":["run-1","run-2","run-3"],"version":4})");

  // The page goes (a closed tab, a reload, a crash): its runs go with it, at once.
  again.reset();
  EXPECT_EQ(second.message(), "runs 5 run-3");
  EXPECT_EQ(refused(first_page, R"(["run-1"])", app.token()), 404);
  EXPECT_EQ(declare(second_page, "[]", app.token()).body, R"({"runs":[],"version":6})");
  EXPECT_EQ(second.message(), "runs 6");
}

// Strangers open as many sockets as they like: none is held without the run's secret, and no
// page's socket goes to make room for any of them, nor for many pages of the run.
TEST(ServeAliveTest, NoSocketsOpenedByOthersEndAPagesSocket) {
  ServeProcess app;
  const std::string first_page(64, 'a'), second_page(64, 'b');
  ProofSocket first(app, page_ask(app, first_page, std::string(64, '1')));
  ProofSocket second(app, page_ask(app, second_page, std::string(64, '2')));
  ASSERT_TRUE(first.answer().first.starts_with("HTTP/1.1 101 "));
  ASSERT_TRUE(second.answer().first.starts_with("HTTP/1.1 101 "));
  const auto declare = [&](const std::string& page, const std::string& runs) {
    return app
        .raw("POST", "/__talvo_runs__", {{"x-talvo-token", app.token()}},
             R"({"page":")" + page + R"(","runs":)" + runs + "}")
        .body;
  };
  ASSERT_EQ(declare(first_page, R"(["run-1"])"), R"({"runs":["run-1"],"version":1})");

  std::vector<std::unique_ptr<ProofSocket>> strangers, pages;
  for (int i = 0; i < 100; ++i) {
    Ask ask{(i < 10 ? "0" : "") + std::to_string(i) + std::string(62, 'c'), std::string(64, 'e'), ""};
    strangers.push_back(std::make_unique<ProofSocket>(app, ask));
    ASSERT_TRUE(strangers.back()->answer().first.starts_with("HTTP/1.1 403 ")) << i;
  }
  // More tabs of the run than the program holds sockets of strangers.
  for (int i = 0; i < 40; ++i) {
    const std::string page = (i < 10 ? "0" : "") + std::to_string(i) + std::string(62, 'f');
    pages.push_back(std::make_unique<ProofSocket>(app, page_ask(app, page, std::string(64, '3'))));
    ASSERT_TRUE(pages.back()->answer().first.starts_with("HTTP/1.1 101 ")) << i;
  }
  EXPECT_FALSE(first.ended());
  EXPECT_FALSE(second.ended());
  for (const auto& page : pages) EXPECT_FALSE(page->ended());
  // The first page's runs never went: nothing changed since it said them.
  EXPECT_EQ(declare(second_page, "[]"), R"({"runs":["run-1"],"version":1})");
  EXPECT_EQ(first.message(), "runs 1 run-1");
}

// Whether the program's end of the connection from this client port is still open: the system's
// table of TCP connections names each by its two ends, with its state (01: established).
bool established(int server_port, int client_port) {
  char server[8], client[8];
  std::snprintf(server, sizeof server, ":%04X", server_port);
  std::snprintf(client, sizeof client, ":%04X", client_port);
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(server) && remote.ends_with(client)) return state == "01";
  }
  return false;
}

// A page whose socket the program let go (here: one that read nothing of a flood of news) keeps
// its runs standing for it: another tab never reads them as cut off while the page proves itself
// again. One that never comes back loses them once its grace is over.
class LetGoPageTest : public ::testing::Test {
 protected:
  const std::string page_id_ = std::string(64, 'a');
  const std::string other_id_ = std::string(64, 'b');

  // The page's declaration of its runs (a JSON list), as its tab sends it.
  static IpcResult declare(ServeProcess& app, const std::string& page_id, const std::string& runs) {
    return app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", app.token()}},
                   R"({"page":")" + page_id + R"(","runs":)" + runs + "}");
  }

  // Two pages prove the program; the page says it runs `run-a`, the other page runs nothing. Then
  // the program lets the page's socket go, while the other page's stays open.
  void run_a_page_and_let_it_go(ServeProcess& app) {
    page_ = std::make_unique<ProofSocket>(app, page_ask(app, page_id_, std::string(64, '1')), 4096);
    other_ = std::make_unique<ProofSocket>(app, page_ask(app, other_id_, std::string(64, '2')));
    ASSERT_TRUE(page_->answer().first.starts_with("HTTP/1.1 101 "));
    ASSERT_TRUE(other_->answer().first.starts_with("HTTP/1.1 101 "));
    ASSERT_EQ(declare(app, page_id_, R"(["run-a"])").status, 200);
    ASSERT_EQ(declare(app, other_id_, "[]").status, 200);
    let_go(app, *page_, *other_, other_id_);
  }

  // Makes the program let the page's socket go: another page's runs change over and over, each
  // change sent to every page, until more waits for the page than the program keeps for it. The
  // other page's socket is read all along, its messages kept.
  void let_go(ServeProcess& app, ProofSocket& page, ProofSocket& other, const std::string& other_page) {
    std::thread reader([&] { heard_ = read_until(other, "churned"); });
    // Long lists, so each change is a long message (the most a page may name: 256 of 64 characters).
    const auto runs = [](char tail) {
      std::string list = "[";
      for (int i = 0; i < 256; ++i)
        list += std::string(i ? "," : "") + "\"" + std::to_string(1000 + i) + std::string(60, tail) + "\"";
      return list + "]";
    };
    const std::string lists[] = {runs('x'), runs('y')};
    // Until the program has closed its end of the page's socket (what it sent may still be on its way).
    const auto program_holds_it = [&] { return established(app.port(), page.local_port()); };
    for (int i = 0; i % 16 != 0 || program_holds_it(); ++i) {
      const auto said = app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", app.token()}},
                                R"({"page":")" + other_page + R"(","runs":)" + lists[i % 2] + "}");
      if (said.status != 200) {
        ADD_FAILURE() << said.status << " " << said.body;
        break;
      }
    }
    EXPECT_TRUE(page.read_to_end()) << "the program let the page's socket go";
    app.raw("POST", "/__talvo_runs__", {{"x-talvo-token", app.token()}},
            R"({"page":")" + other_page + R"(","runs":["churned"]})");
    reader.join();
  }

  // The messages of the socket up to the first that names the run `last`, that one included.
  static std::vector<std::string> read_until(ProofSocket& socket, const std::string& last) {
    std::vector<std::string> texts;
    for (;;) {
      texts.push_back(socket.message());
      if (texts.back().empty() || texts.back().find(" " + last) != std::string::npos) return texts;
    }
  }

  std::unique_ptr<ProofSocket> page_, other_;
  std::vector<std::string> heard_;  // by the other page while the page was let go
};

TEST_F(LetGoPageTest, ThePagesRunsStandWhileItComesBack) {
  ServeProcess app;
  run_a_page_and_let_it_go(app);
  if (HasFatalFailure()) return;

  // The page comes back on a new socket and says its runs again.
  ProofSocket back(app, page_ask(app, page_id_, std::string(64, '3')));
  ASSERT_TRUE(back.answer().first.starts_with("HTTP/1.1 101 "));
  const auto said = declare(app, page_id_, R"(["run-a"])");
  EXPECT_EQ(said.status, 200);
  EXPECT_NE(said.body.find(R"("run-a")"), std::string::npos) << said.body;
  // Every list the other page heard, while the page was gone and since it came back, held its run.
  ASSERT_EQ(declare(app, other_id_, R"(["checked"])").status, 200);
  auto lists = heard_;
  for (const auto& later : read_until(*other_, "checked")) lists.push_back(later);
  ASSERT_GT(lists.size(), 2u);
  for (const auto& list : lists) EXPECT_NE(list.find(" run-a"), std::string::npos) << list.substr(0, 40);
}

TEST_F(LetGoPageTest, APageThatNeverComesBackLosesItsRunsAfterItsGrace) {
  SKIP_WITHOUT_TEST_SEAMS();
  ServeProcess app({}, {{"TALVO_TEST_PAGE_GRACE_MS", "200"}});
  run_a_page_and_let_it_go(app);
  if (HasFatalFailure()) return;
  // The page's run goes once the grace is over, and the page with it.
  EXPECT_TRUE(wait_until([&] { return declare(app, other_id_, "[]").body.find("run-a") == std::string::npos; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(declare(app, page_id_, R"(["run-a"])").status, 404);
}

}  // namespace
}  // namespace talvo::testing
