#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "base/durable_file.hpp"
#include "support/shipped_build.hpp"
#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

// A plain socket to the server, so a test can send a head without its body, or a body in part.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    // A guard against a server that never answers; no test waits on it.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { close(); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one answer: its status and body (by its Content-Length).
  std::pair<int, std::string> answer() {
    std::string got;
    char buffer[64 * 1024];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
        const auto at = got.find("Content-Length: ");
        length = at < head_end ? std::stoull(got.substr(at + 16)) : 0;
      }
      if (head_end != std::string::npos && got.size() >= head_end + 4 + length) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return {0, got};
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return {std::stoi(got.substr(9, 3)), got.substr(head_end + 4, length)};
  }

  // Reads one answer whose body may be large: its status, and the length and hash of its body.
  std::tuple<int, std::uint64_t, std::string> hashed_answer() {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &byte, 1, 0) == 1) head += byte;
    const auto at = head.find("Content-Length: ");
    if (head.size() < 12 || at == std::string::npos) return {0, 0, ""};
    const std::uint64_t length = std::stoull(head.substr(at + 16));
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    std::uint64_t got = 0;
    while (got < length) {
      const ssize_t n = ::recv(fd_, buffer.data(), std::min<std::uint64_t>(buffer.size(), length - got), 0);
      if (n <= 0) break;
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      got += static_cast<std::uint64_t>(n);
    }
    return {std::stoi(head.substr(9, 3)), got, hash.finish_hex()};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class ServeLimitsTest : public ::testing::Test {
 protected:
  std::string head(const std::string& command, const std::string& fields) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + app.host() + "\r\n" + fields + "\r\n";
  }
  std::string token_field() { return "x-talvo-token: " + app.token() + "\r\n"; }

  ServeProcess app;
};

// What memory measures depends on the allocator: these also run on the system's (see shipped_build.hpp).
class ServePeakMemoryTest : public ServeLimitsTest {};

TEST_F(ServePeakMemoryTest, ATokenlessGigabyteIsRefusedBeforeItsBodyIsRead) {
  const std::size_t before = peak_memory(std::to_string(app.pid()));
  RawClient client(app.port());
  // Only the head is sent: an answer can come only from a server that does not wait for the body.
  ASSERT_TRUE(
      client.send(head("store_artifact", "Content-Type: application/octet-stream\r\nContent-Length: 1000000000\r\n")));
  const auto [status, body] = client.answer();
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body, "forbidden");
  EXPECT_LT(peak_memory(std::to_string(app.pid())), before + 16 * kMiB);
  // The server goes on answering others.
  EXPECT_EQ(app.call("platform").status, 200);
}

TEST_F(ServeLimitsTest, OversizedNamedArgumentsAre413WithoutReadingThem) {
  struct Case {
    std::string command;
    std::string content_type;
  };
  // JSON bodies, and raw bodies of commands that take named arguments, are held whole: so they are capped.
  for (const Case& c : {Case{"set_setting", "application/json"}, Case{"get_project", "application/octet-stream"},
                        Case{"store_artifact", "application/json"}}) {
    RawClient client(app.port());
    ASSERT_TRUE(client.send(
        head(c.command, token_field() + "Content-Type: " + c.content_type + "\r\nContent-Length: 100000000\r\n")));
    EXPECT_EQ(client.answer().first, 413) << c.command << " " << c.content_type;
  }
}

TEST_F(ServeLimitsTest, SixtyThousandHeadersAre431) {
  // The request is made before connecting: a head's time runs from the connection, and making
  // it can take seconds on a loaded machine.
  std::string fields;
  for (int i = 0; i < 60000; ++i) fields += "x-h" + std::to_string(i) + ": v\r\n";
  const std::string request = head("platform", token_field() + fields);
  RawClient client(app.port());
  // The server may answer before the head is all sent; the answer is read meanwhile.
  std::thread sender([&client, &request] { client.send(request); });
  const auto [status, body] = client.answer();
  sender.join();
  EXPECT_EQ(status, 431);
  // A modest head still passes, on a new connection.
  std::string few;
  for (int i = 0; i < 50; ++i) few += "x-h" + std::to_string(i) + ": v\r\n";
  RawClient second(app.port());
  ASSERT_TRUE(second.send(head("platform", token_field() + few + "Content-Length: 0\r\n")));
  EXPECT_EQ(second.answer(), (std::pair<int, std::string>{200, "\"linux\""}));
}

TEST_F(ServeLimitsTest, KeptAliveConnectionsAnswerEveryRequest) {
  RawClient client(app.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(head("platform", token_field() + "Content-Length: 2\r\n") + "{}"));
    EXPECT_EQ(client.answer(), (std::pair<int, std::string>{200, "\"linux\""}));
  }
}

TEST_F(ServeLimitsTest, AStreamedBodyRefusedBeforeItIsReadStillGetsItsAnswer) {
  // Made before connecting, as above: 20 MiB take a while to fill on a loaded machine.
  const std::size_t size = 20 * kMiB;
  const std::string request =
      head("store_artifact", token_field() +
                                 "Content-Type: application/octet-stream\r\nx-talvo-project: ../x\r\n"
                                 "Content-Length: " +
                                 std::to_string(size) + "\r\n") +
      std::string(size, 'x');
  RawClient client(app.port());
  std::thread sender([&client, &request] { client.send(request); });
  const auto refused = client.answer();
  sender.join();
  EXPECT_EQ(refused, (std::pair<int, std::string>{400, "That is not a project."}));
  // The rest of the body was taken off the connection, which goes on serving.
  ASSERT_TRUE(client.send(head("platform", token_field() + "Content-Length: 2\r\n") + "{}"));
  EXPECT_EQ(client.answer(), (std::pair<int, std::string>{200, "\"linux\""}));
}

TEST_F(ServeLimitsTest, ABodyThatStopsHalfWayLeavesNoFileAndNoRow) {
  const fs::path folder = app.data_dir() / "projects" / "p1" / "artifacts";
  fs::create_directories(folder);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_DELETE), 0);
  {
    RawClient client(app.port());
    ASSERT_TRUE(client.send(head("store_artifact", token_field() +
                                                       "Content-Type: application/octet-stream\r\nx-talvo-ext: bin\r\n"
                                                       "x-talvo-project: p1\r\nContent-Length: 10485760\r\n")));
    ASSERT_TRUE(client.send(std::string(5 * kMiB, 'x')));
  }
  // The pending file is made while the body arrives and removed once the sender has gone.
  bool created = false, deleted = false;
  alignas(inotify_event) char events[4096];
  while (!deleted) {
    // A guard against a pending file that is never removed; the test waits on the event.
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the pending file was never removed";
    const ssize_t n = ::read(watch, events, sizeof events);
    ASSERT_GT(n, 0);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      created = created || (event->mask & IN_CREATE);
      deleted = deleted || (event->mask & IN_DELETE);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_TRUE(created);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(app.call("list_nodes", R"({"projectId":"p1"})").body, "[]");
}

TEST_F(ServePeakMemoryTest, A300MiBUploadAndItsReadBackKeepPeakMemoryFlat) {
  constexpr std::size_t kSize = 300 * kMiB;
  EXPECT_EQ(app.call("platform").status, 200);
  const std::size_t before = peak_memory(std::to_string(app.pid()));
  RawClient client(app.port());
  ASSERT_TRUE(client.send(head("store_artifact", token_field() +
                                                     "Content-Type: application/octet-stream\r\nx-talvo-ext: bin\r\n"
                                                     "Content-Length: " +
                                                     std::to_string(kSize) + "\r\n")));
  Sha256 expected;
  std::string piece(kMiB, '\0');
  for (std::size_t sent = 0; sent < kSize; sent += piece.size()) {
    for (std::size_t i = 0; i < piece.size(); i += 4096) piece[i] = static_cast<char>((sent + i) / 4096);
    expected.update(piece);
    ASSERT_TRUE(client.send(piece));
  }
  const auto [status, body] = client.answer();
  ASSERT_EQ(status, 200) << body;
  const Json stored = Json::parse(body);
  EXPECT_EQ(stored["hash"], expected.finish_hex());
  EXPECT_EQ(fs::file_size(stored["path"].get<std::string>()), kSize);
  // Only fixed buffers are added, never the body.
  EXPECT_LT(peak_memory(std::to_string(app.pid())), before + 64 * kMiB);

  // Read back, the file goes out from where it lies, not through memory.
  const std::string path = stored["path"];
  const std::string read_body = "{\"path\":" + Json(path).dump() + "}";
  ASSERT_TRUE(client.send(head("read_artifact", token_field() + "Content-Type: application/json\r\nContent-Length: " +
                                                    std::to_string(read_body.size()) + "\r\n") +
                          read_body));
  const auto [read_status, read_size, read_hash] = client.hashed_answer();
  EXPECT_EQ(read_status, 200);
  EXPECT_EQ(read_size, kSize);
  EXPECT_EQ(read_hash, stored["hash"]);
  EXPECT_LT(peak_memory(std::to_string(app.pid())), before + 64 * kMiB);
}

}  // namespace
}  // namespace talvo::testing
