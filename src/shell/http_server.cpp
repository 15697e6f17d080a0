#include "shell/http_server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <unistd.h>

namespace talvo {

namespace {

// Large enough that a big body arrives in few reads.
constexpr std::size_t kReadBuffer = 256 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

ServerResponse plain(int status, std::string text) {
  return ServerResponse{status, "text/plain; charset=utf-8", {}, std::move(text)};
}

}  // namespace

// One accepted socket and the bytes read from it but not yet used.
class HttpConnection {
 public:
  HttpConnection(int fd, std::uint32_t peer, const HttpLimits& limits)
      : fd_(fd), peer_(peer), limits_(limits), buffer_(kReadBuffer) {}

  enum class Head { Ok, Closed, TooLarge, Bad, NoLength };

  int fd() const { return fd_; }
  std::uint32_t peer() const { return peer_; }
  bool has_bytes() const { return end_ > begin_; }
  // A whole head is in, or more than a head may be: either way a worker can answer at once.
  bool head_ready() const {
    const std::string_view held(buffer_.data() + begin_, end_ - begin_);
    return held.find("\r\n\r\n") != std::string_view::npos || held.size() >= limits_.head_bytes;
  }
  // Takes what has arrived without waiting; false once the peer has closed or the read failed.
  bool fill() {
    compact();
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, MSG_DONTWAIT);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  Head read_head(ServerRequest& request) {
    compact();
    std::size_t searched = 0;
    for (;;) {
      const std::string_view held(buffer_.data(), end_);
      const auto blank = held.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
      if (blank != std::string_view::npos) {
        if (blank + 4 > limits_.head_bytes) return Head::TooLarge;
        begin_ = blank + 4;
        return parse_head(held.substr(0, blank), request);
      }
      searched = end_;
      if (end_ >= limits_.head_bytes) return Head::TooLarge;
      const int wait = end_ == 0 ? limits_.idle_seconds : limits_.read_seconds;
      const ssize_t n = receive(buffer_.data() + end_, buffer_.size() - end_, wait);
      if (n <= 0) return Head::Closed;
      end_ += static_cast<std::size_t>(n);
    }
  }

  Result<std::size_t> read_body(std::span<char> out) {
    if (body_left_ == 0 || out.empty()) return 0;
    if (continue_pending_) {
      continue_pending_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!send_all(kContinue, {})) return broken();
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), body_left_));
    std::size_t got = 0;
    if (begin_ < end_) {
      got = std::min(wanted, end_ - begin_);
      std::memcpy(out.data(), buffer_.data() + begin_, got);
      begin_ += got;
    } else {
      // Large pieces go straight from the socket to the reader's buffer.
      const ssize_t n = receive(out.data(), wanted, limits_.read_seconds);
      if (n <= 0) return broken();
      got = static_cast<std::size_t>(n);
    }
    body_left_ -= got;
    return got;
  }

  bool body_unread() const { return body_left_ > 0 || broken_; }
  bool keep_alive() const { return keep_alive_; }

  bool send_response(const ServerRequest& request, const ServerResponse& response, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    const std::uint64_t length = response.file ? response.file->size : response.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (request.method == "HEAD") return send_all(head, {});
    if (!response.file) return send_all(head, response.body);
    return send_all(head, {}) && send_file(*response.file);
  }

  // The file goes from the page cache to the socket; one that shrank meanwhile ends the connection.
  bool send_file(const FileBody& file) {
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < file.size) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - offset, 1u << 30));
      const ssize_t n = ::sendfile(fd_, file.fd, &offset, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
    }
    return true;
  }

  // Lets the client read the answer before the socket goes: a close with unread input would
  // reset the connection and could drop the answer on its way.
  void linger() {
    ::shutdown(fd_, SHUT_WR);
    // Bounded in bytes and time, so a client that keeps sending cannot hold the worker.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char sink[16 * 1024];
    for (int rounds = 0; rounds < 64 && std::chrono::steady_clock::now() < until; ++rounds) {
      if (receive(sink, sizeof sink, 1) <= 0) break;
    }
  }

  void start_body(std::uint64_t length, bool expect_continue) {
    body_left_ = length;
    continue_pending_ = expect_continue && length > 0;
  }

  const HttpLimits& limits() const { return limits_; }

 private:
  void compact() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
  }

  ssize_t receive(char* into, std::size_t size, int wait_seconds) {
    pollfd ready{fd_, POLLIN, 0};
    for (;;) {
      const int polled = ::poll(&ready, 1, wait_seconds * 1000);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return -1;
      const ssize_t n = ::recv(fd_, into, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  bool send_all(std::string_view head, std::string_view body) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    iovec* next = parts;
    int count = body.empty() ? 1 : 2;
    while (count > 0) {
      msghdr message{};
      message.msg_iov = next;
      message.msg_iovlen = static_cast<std::size_t>(count);
      const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      auto sent = static_cast<std::size_t>(n);
      while (count > 0 && sent >= next->iov_len) {
        sent -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + sent;
        next->iov_len -= sent;
      }
    }
    return true;
  }

  Result<std::size_t> broken() {
    broken_ = true;
    return std::unexpected(AppError(IoFailure{ECONNRESET, "the request body ended before its announced length"}));
  }

  Head parse_head(std::string_view head, ServerRequest& request) {
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space) return Head::Bad;
    request.method = std::string(line.substr(0, first_space));
    const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    const std::string_view version = line.substr(last_space + 1);
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), is_token_char) ||
        !target.starts_with('/') || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
      return Head::Bad;
    }
    const auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

    std::optional<std::uint64_t> length;
    bool keep_alive = version == "HTTP/1.1";
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      if (request.headers.size() >= limits_.header_count) return Head::TooLarge;
      const auto colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos ||
          !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), is_token_char)) {
        return Head::Bad;
      }
      std::string name = lower(line.substr(0, colon));
      const std::string_view value = trimmed(line.substr(colon + 1));
      if (name == "content-length") {
        std::uint64_t parsed = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty() || (length && *length != parsed)) {
          return Head::Bad;
        }
        length = parsed;
      } else if (name == "transfer-encoding") {
        return Head::NoLength;
      } else if (name == "connection") {
        const std::string tokens = lower(value);
        if (tokens.find("close") != std::string::npos) keep_alive = false;
        if (tokens.find("keep-alive") != std::string::npos && version == "HTTP/1.0") keep_alive = true;
      }
      request.headers.emplace_back(std::move(name), std::string(value));
    }
    request.content_length = length.value_or(0);
    keep_alive_ = keep_alive;
    const auto expect = request.header("expect");
    start_body(request.content_length, expect && lower(*expect) == "100-continue");
    return Head::Ok;
  }

  int fd_;
  std::uint32_t peer_;
  HttpLimits limits_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t body_left_ = 0;
  bool continue_pending_ = false;
  bool broken_ = false;
  bool keep_alive_ = true;
};

namespace {

class ConnectionBody final : public BodyStream {
 public:
  ConnectionBody(std::shared_ptr<HttpConnection> connection, std::uint64_t length)
      : connection_(std::move(connection)), length_(length) {}
  std::optional<std::uint64_t> length() const override { return length_; }
  Result<std::size_t> read(std::span<char> buffer) override { return connection_->read_body(buffer); }

 private:
  std::shared_ptr<HttpConnection> connection_;
  std::uint64_t length_;
};

}  // namespace

std::optional<std::string> ServerRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> ServerRequest::read_body(std::size_t limit) {
  if (content_length > limit) return std::nullopt;
  std::string body(static_cast<std::size_t>(content_length), '\0');
  std::size_t filled = 0;
  while (filled < body.size()) {
    auto n = connection_->read_body(std::span<char>(body.data() + filled, body.size() - filled));
    if (!n || *n == 0) return std::nullopt;
    filled += *n;
  }
  return body;
}

void ServerRequest::discard_body() {
  std::vector<char> sink(64 * 1024);
  for (;;) {
    auto n = connection_->read_body(sink);
    if (!n || *n == 0) return;
  }
}

std::shared_ptr<BodyStream> ServerRequest::body_stream() {
  return std::make_shared<ConnectionBody>(connection_, content_length);
}

// A connection the polling thread holds until its next head is in.
struct HttpServer::Waiting {
  std::shared_ptr<HttpConnection> connection;
  std::chrono::steady_clock::time_point since;     // accepted, or handed back
  std::chrono::steady_clock::time_point deadline;  // closed then, head or not
  bool fresh = true;                               // not yet answered anything
};

HttpServer::HttpServer(Handler handler, HttpLimits limits) : handler_(std::move(handler)), limits_(limits) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

HttpServer::~HttpServer() {
  stop();
  if (listener_ >= 0) ::close(listener_);
  for (const int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<int> HttpServer::bind(int port) {
  if (wake_[0] < 0) return std::nullopt;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) return std::nullopt;
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 128) != 0) {
    return std::nullopt;
  }
  socklen_t size = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_connections_.size();
}

void HttpServer::wake() {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_[1], &byte, 1);
}

void HttpServer::close_connection(HttpConnection& connection) {
  {
    std::lock_guard lock(mutex_);
    open_connections_.erase(connection.fd());
    const auto peer = per_peer_.find(connection.peer());
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  }
  ::close(connection.fd());
}

void HttpServer::hand_back(std::shared_ptr<HttpConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    returned_.push_back(std::move(connection));
  }
  wake();
}

void HttpServer::admit(int fd, std::uint32_t peer, std::vector<Waiting>& waiting) {
  bool over_all = false, over_peer = false;
  {
    std::lock_guard lock(mutex_);
    over_all = open_connections_.size() >= limits_.connections;
    const auto count = per_peer_.find(peer);
    over_peer = count != per_peer_.end() && count->second >= limits_.connections_per_peer;
  }
  if (over_all || over_peer) {
    // Make room by closing a connection that has not delivered a head: half-read ones first,
    // then idle ones, oldest first; one of this peer's own when it is the peer that is over.
    auto victim = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (over_peer && it->connection->peer() != peer) continue;
      if (victim == waiting.end()) {
        victim = it;
        continue;
      }
      const bool half = it->connection->has_bytes(), victim_half = victim->connection->has_bytes();
      if (half != victim_half ? half : it->since < victim->since) victim = it;
    }
    if (victim == waiting.end()) {
      ::close(fd);
      return;
    }
    close_connection(*victim->connection);
    waiting.erase(victim);
  }
  // Answers leave in one write, so the delayed-acknowledgement wait never applies.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A client that stops reading its answer does not hold a worker for ever.
  const timeval send_limit{limits_.read_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  {
    std::lock_guard lock(mutex_);
    open_connections_.insert(fd);
    ++per_peer_[peer];
  }
  const auto now = std::chrono::steady_clock::now();
  waiting.push_back(Waiting{std::make_shared<HttpConnection>(fd, peer, limits_), now,
                            now + std::chrono::seconds(limits_.head_seconds), true});
}

void HttpServer::run() {
  using Clock = std::chrono::steady_clock;
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { worker_loop(); });
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  const auto dispatch = [this](std::shared_ptr<HttpConnection> connection) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(connection));
    }
    queue_changed_.notify_one();
  };
  while (!stopping_) {
    std::vector<std::shared_ptr<HttpConnection>> back;
    {
      std::lock_guard lock(mutex_);
      back.swap(returned_);
    }
    auto now = Clock::now();
    for (auto& connection : back) {
      waiting.push_back(Waiting{std::move(connection), now, now + std::chrono::seconds(limits_.idle_seconds), false});
    }
    // Heads past their time are dropped without an answer.
    std::erase_if(waiting, [&](const Waiting& w) {
      if (now < w.deadline) return false;
      close_connection(*w.connection);
      return true;
    });

    polled.assign({pollfd{listener_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}});
    auto next = Clock::time_point::max();
    for (const auto& w : waiting) {
      polled.push_back(pollfd{w.connection->fd(), POLLIN, 0});
      next = std::min(next, w.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (polled[1].revents) {
      char sink[64];
      while (::read(wake_[0], sink, sizeof sink) > 0) {
      }
    }

    now = Clock::now();
    std::vector<Waiting> still;
    still.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      auto& w = waiting[i];
      if (polled[i + 2].revents == 0) {
        still.push_back(std::move(w));
        continue;
      }
      const bool had_bytes = w.connection->has_bytes();
      if (!w.connection->fill()) {
        close_connection(*w.connection);
        continue;
      }
      if (w.connection->head_ready()) {
        dispatch(std::move(w.connection));
        continue;
      }
      // A kept-alive connection's next head has its own time from its first byte.
      if (!w.fresh && !had_bytes && w.connection->has_bytes())
        w.deadline = now + std::chrono::seconds(limits_.head_seconds);
      still.push_back(std::move(w));
    }
    waiting.swap(still);

    if (polled[0].revents) {
      for (int accepted = 0; accepted < 64; ++accepted) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
        if (fd < 0) break;
        admit(fd, ntohl(address.sin_addr.s_addr), waiting);
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& w : waiting) close_connection(*w.connection);
  queue_changed_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  std::vector<std::shared_ptr<HttpConnection>> left;
  {
    std::lock_guard lock(mutex_);
    left.assign(queue_.begin(), queue_.end());
    queue_.clear();
    left.insert(left.end(), returned_.begin(), returned_.end());
    returned_.clear();
  }
  for (auto& connection : left) close_connection(*connection);
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    for (const int fd : open_connections_) ::shutdown(fd, SHUT_RDWR);
  }
  if (wake_[1] >= 0) wake();
  queue_changed_.notify_all();
}

void HttpServer::worker_loop() {
  for (;;) {
    std::shared_ptr<HttpConnection> connection;
    {
      std::unique_lock lock(mutex_);
      queue_changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (stopping_) return;
      connection = std::move(queue_.front());
      queue_.pop_front();
    }
    serve_connection(connection);
  }
}

// Answers the requests whose heads are in, then closes the connection or hands it back to
// wait for its next head.
void HttpServer::serve_connection(const std::shared_ptr<HttpConnection>& connection) {
  while (!stopping_) {
    ServerRequest request;
    request.connection_ = connection;
    const auto head = connection->read_head(request);
    if (head == HttpConnection::Head::Closed) return close_connection(*connection);
    if (head != HttpConnection::Head::Ok) {
      const ServerResponse refusal = head == HttpConnection::Head::TooLarge
                                         ? plain(431, "request header fields too large")
                                     : head == HttpConnection::Head::NoLength ? plain(411, "length required")
                                                                              : plain(400, "bad request");
      connection->send_response(request, refusal, true);
      connection->linger();
      return close_connection(*connection);
    }
    const ServerResponse response = handler_(request);
    // A body left unread (refused, or cut off) ends the connection: its bytes are not a request.
    const bool close = !connection->keep_alive() || connection->body_unread() || stopping_;
    if (!connection->send_response(request, response, close)) return close_connection(*connection);
    if (close) {
      connection->linger();
      return close_connection(*connection);
    }
    if (!connection->head_ready()) return hand_back(connection);
  }
  close_connection(*connection);
}

}  // namespace talvo
