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

#include "base/ascii_text.hpp"
#include "shell/request_head.hpp"

namespace talvo {

namespace {

// Large enough that a big body arrives in few reads.
constexpr std::size_t kReadBuffer = 256 * 1024;

// How long a connection just accepted keeps its place before it has asked anything.
constexpr auto kNewcomerGrace = std::chrono::seconds(1);
// How many accepted connections may wait for room at most: each holds a descriptor, and a
// flood must not take those the rest of the program needs.
constexpr std::size_t kMostKnocking = 64;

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
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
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
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

// Who a connection comes from, for the limit per peer: an IPv4 address as its number, an IPv6
// one by its last four bytes (the server listens on ::1 alone, so no two peers share them).
std::uint32_t peer_key(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t tail = 0;
    std::memcpy(&tail, six.sin6_addr.s6_addr + 12, sizeof tail);
    return ntohl(tail);
  }
  return ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
}

}  // namespace

ServerResponse refusal(int status, std::string text) {
  return ServerResponse{status, "text/plain; charset=utf-8", {{"Referrer-Policy", "no-referrer"}}, std::move(text)};
}

// One accepted socket and the bytes read from it but not yet used.
class HttpConnection {
 public:
  HttpConnection(int fd, std::uint32_t peer, const HttpLimits& limits)
      : fd_(fd), peer_(peer), limits_(limits), buffer_(kReadBuffer), scan_(limits.cookie_bytes) {}

  enum class Head { Ok, Closed, TooLarge, TargetTooLong, Bad, NoLength };

  int fd() const { return fd_; }
  std::uint32_t peer() const { return peer_; }
  bool has_bytes() const { return end_ > begin_; }
  // A whole head is in, or more than a head may be: either way a worker can answer at once.
  bool head_ready() {
    read_head_bytes();
    return scan_.complete() || end_ - begin_ >= limits_.head_bytes || scan_.cookies_over();
  }
  // Takes what has arrived without waiting; false once the peer has closed or the read failed.
  bool fill() {
    compact();
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, MSG_DONTWAIT);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        read_head_bytes();
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  Head read_head(ServerRequest& request) {
    compact();
    for (;;) {
      read_head_bytes();
      if (scan_.complete()) {
        const std::size_t blank = scan_.head_size();
        if (blank + 4 > limits_.head_bytes) return Head::TooLarge;
        begin_ = blank + 4;
        scan_.reset();
        return parse_head(std::string_view(buffer_.data(), blank), request);
      }
      if (end_ >= limits_.head_bytes || scan_.cookies_over()) return Head::TooLarge;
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
      if (!send_small(kContinue)) return broken();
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

  enum class Progress { Done, Blocked, Failed };

  // Sets up the answer to write, and the time by which the client must have taken it whole.
  void start_answer(const ServerRequest& request, ServerResponse response, bool close) {
    answered_ = true;
    held_ = response.held;
    if (held_) line_ = std::move(response.line);
    close_after_ = close || held_;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    const std::uint64_t length = response.file          ? response.file->size
                                 : response.shared_body ? response.shared_body->size()
                                                        : response.body.size();
    // A held answer (a protocol switch) has no length, and its handler names its connection.
    if (!held_) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (close_after_ && !held_) head += "Connection: close\r\n";
    head += "\r\n";
    answer_ = Answer{std::move(head), {}, nullptr, nullptr};
    if (request.method != "HEAD") {
      answer_.body = std::move(response.body);
      answer_.shared = std::move(response.shared_body);
      answer_.file = std::move(response.file);
    }
    const std::uint64_t total = answer_.head.size() + (request.method == "HEAD" ? 0 : length);
    const auto rate = std::max<std::uint64_t>(limits_.answer_bytes_per_second, 1);
    answer_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(limits_.answer_seconds) +
                       std::chrono::seconds(total / rate);
  }

  // Writes as much of the answer as the socket takes now, without waiting.
  Progress write_some() {
    for (;;) {
      const std::string_view body = answer_.file ? std::string_view{} : answer_.memory_body();
      const std::size_t head_left = answer_.head.size() - answer_.head_sent;
      const std::size_t body_left = answer_.file ? 0 : body.size() - static_cast<std::size_t>(answer_.body_sent);
      if (head_left + body_left > 0) {
        iovec parts[2];
        std::size_t count = 0;
        if (head_left > 0) parts[count++] = {answer_.head.data() + answer_.head_sent, head_left};
        if (body_left > 0) parts[count++] = {const_cast<char*>(body.data()) + answer_.body_sent, body_left};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Blocked : Progress::Failed;
        }
        const auto sent = static_cast<std::size_t>(n);
        const std::size_t from_head = std::min(sent, head_left);
        answer_.head_sent += from_head;
        answer_.body_sent += sent - from_head;
        continue;
      }
      // The file goes from the page cache to the socket; one that shrank meanwhile ends the connection.
      if (answer_.file && answer_.body_sent < answer_.file->size) {
        auto offset = static_cast<off_t>(answer_.file->offset + answer_.body_sent);
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(answer_.file->size - answer_.body_sent, 1u << 30));
        const ssize_t n = ::sendfile(fd_, answer_.file->fd, &offset, piece);
        if (n < 0) {
          if (errno == EINTR) continue;
          return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Blocked : Progress::Failed;
        }
        if (n == 0) return Progress::Failed;
        answer_.body_sent += static_cast<std::uint64_t>(n);
        continue;
      }
      answer_ = Answer{};
      return Progress::Done;
    }
  }

  bool held() const { return held_; }
  const std::shared_ptr<HeldLine>& line() const { return line_; }
  bool close_after() const { return close_after_; }
  std::chrono::steady_clock::time_point answer_deadline() const { return answer_deadline_; }

  // Takes and drops what the client still sends after the last answer; false once it is done
  // (closed, failed, or past what a client finishing its request would send).
  bool drain() {
    char sink[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) {
        drained_ += static_cast<std::size_t>(n);
        if (drained_ > 1024 * 1024) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void start_body(std::uint64_t length, bool expect_continue) {
    body_left_ = length;
    continue_pending_ = expect_continue && length > 0;
  }

  const HttpLimits& limits() const { return limits_; }

  // A request on it showed what the handler asks of a sender it trusts (ServerResponse::sender_proven).
  bool sender_proven() const { return sender_proven_; }
  void prove_sender() { sender_proven_ = true; }
  // An answer on it refused its unproven sender: the first to go when room is needed.
  bool refused() const { return refused_; }
  void set_refused() { refused_ = true; }
  // It has been answered once at least: it had its chance to prove its sender.
  bool answered() const { return answered_; }

 private:
  // The head's cookie lines leave the buffer as they come (RequestHead).
  void read_head_bytes() { end_ = begin_ + scan_.read(buffer_.data() + begin_, end_ - begin_); }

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
      const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return n;
    }
  }

  // A short interim line, written while the worker waits (within read_seconds) for the body.
  bool send_small(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, limits_.read_seconds * 1000) > 0) continue;
      }
      return false;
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
    if (target.size() > limits_.target_bytes) return Head::TargetTooLong;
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
      std::string name = ascii_lower(line.substr(0, colon));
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
        const std::string tokens = ascii_lower(value);
        if (tokens.find("close") != std::string::npos) keep_alive = false;
        if (tokens.find("keep-alive") != std::string::npos && version == "HTTP/1.0") keep_alive = true;
      }
      request.headers.emplace_back(std::move(name), std::string(value));
    }
    request.content_length = length.value_or(0);
    keep_alive_ = keep_alive;
    const auto expect = request.header("expect");
    start_body(request.content_length, expect && ascii_lower(*expect) == "100-continue");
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
  // How far the head that starts at begin_ has been read.
  RequestHead scan_;

  // The answer being written: its head, then one of its bodies.
  struct Answer {
    std::string head;
    std::string body;
    std::shared_ptr<const std::string> shared;
    std::shared_ptr<FileBody> file;
    std::size_t head_sent = 0;
    std::uint64_t body_sent = 0;
    std::string_view memory_body() const { return shared ? std::string_view(*shared) : std::string_view(body); }
  };
  Answer answer_;
  std::chrono::steady_clock::time_point answer_deadline_{};
  bool held_ = false;
  std::shared_ptr<HeldLine> line_;
  bool close_after_ = false;
  std::size_t drained_ = 0;
  bool sender_proven_ = false;
  bool refused_ = false;
  bool answered_ = false;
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

bool HeldLine::send(std::string_view bytes) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || overflowed_) return false;
    overflowed_ = pending_.size() + bytes.size() > kBacklog;
    if (!overflowed_) pending_.append(bytes);
    wake = wake_;
  }
  if (wake) wake();
  return !overflowed_;
}

void HeldLine::on_end(std::function<void(bool client_left)> handler) {
  bool client_left = false;
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      on_end_ = std::move(handler);
      return;
    }
    client_left = client_left_;
  }
  handler(client_left);
}

void HeldLine::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (!ended_) wake_ = std::move(wake);
}

bool HeldLine::pending() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

bool HeldLine::over_backlog() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

HeldLine::Flush HeldLine::flush(int fd) {
  std::lock_guard lock(mutex_);
  while (!pending_.empty()) {
    const ssize_t n = ::send(fd, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Flush::Blocked : Flush::Failed;
    pending_.erase(0, static_cast<std::size_t>(n));
  }
  return Flush::Done;
}

void HeldLine::end(bool client_left) {
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    client_left_ = client_left;
    pending_.clear();
    wake_ = nullptr;
    handler = std::move(on_end_);
  }
  if (handler) handler(client_left);
}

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

// A connection the polling thread holds: until its next head is in, its answer is out, the
// client has finished after a last answer, or (held) the client leaves.
struct HttpServer::Waiting {
  std::shared_ptr<HttpConnection> connection;
  Phase phase = Phase::Head;
  std::chrono::steady_clock::time_point since;     // accepted, or handed back
  std::chrono::steady_clock::time_point deadline;  // closed then, whatever its phase
  bool fresh = true;                               // not yet answered anything
  // Up to when a poll has watched it for its head: a newcomer's time to ask is counted by what
  // this thread saw, so a pause of the thread itself never runs it out.
  std::chrono::steady_clock::time_point watched_until;
};

HttpServer::HttpServer(Handler handler, HttpLimits limits) : handler_(std::move(handler)), limits_(limits) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

HttpServer::~HttpServer() {
  stop();
  for (const int fd : listeners_) ::close(fd);
  for (const int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<int> HttpServer::bind(int port) {
  if (wake_[0] < 0) return std::nullopt;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return std::nullopt;
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // A failed bind leaves nothing behind, so another port can be tried.
    ::close(listener);
    return std::nullopt;
  }
  listeners_.push_back(listener);
  return ntohs(address.sin_port);
}

bool HttpServer::listen_on(int bound_socket) {
  const int flags = ::fcntl(bound_socket, F_GETFL);
  if (wake_[0] < 0 || flags < 0 || ::fcntl(bound_socket, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(bound_socket, F_SETFD, FD_CLOEXEC) != 0 || ::listen(bound_socket, 128) != 0) {
    ::close(bound_socket);
    return false;
  }
  listeners_.push_back(bound_socket);
  return true;
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_connections_.size();
}

void HttpServer::wake() {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_[1], &byte, 1);
}

void HttpServer::close_connection(HttpConnection& connection, bool client_left) {
  {
    std::lock_guard lock(mutex_);
    open_connections_.erase(connection.fd());
    const auto peer = per_peer_.find(connection.peer());
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  }
  ::close(connection.fd());
  // Outside the server's lock: the handler may write to other held lines.
  if (connection.line()) connection.line()->end(client_left);
}

void HttpServer::hand_back(std::shared_ptr<HttpConnection> connection, Phase phase) {
  {
    std::lock_guard lock(mutex_);
    returned_.push_back(Handoff{std::move(connection), phase});
  }
  wake();
}

void HttpServer::dispatch(std::shared_ptr<HttpConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(connection));
  }
  queue_changed_.notify_one();
}

HttpServer::Waiting HttpServer::waiting_for(std::shared_ptr<HttpConnection> connection, Phase phase) const {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  auto deadline = Clock::time_point::max();
  switch (phase) {
    case Phase::Head:
      deadline = now + std::chrono::seconds(limits_.idle_seconds);
      break;
    case Phase::Sending:
      deadline = connection->answer_deadline();
      break;
    case Phase::Closing:
      // Lets the client read the answer before the socket goes: a close with unread input would
      // reset the connection and could drop the answer on its way. Bounded in bytes and time.
      ::shutdown(connection->fd(), SHUT_WR);
      deadline = now + std::chrono::seconds(2);
      break;
    case Phase::Held:
      break;
  }
  return Waiting{std::move(connection), phase, now, deadline, false, now};
}

// Where a connection goes once its answer is out.
void HttpServer::after_answer(const std::shared_ptr<HttpConnection>& connection, std::vector<Waiting>& waiting) {
  if (connection->held()) {
    waiting.push_back(waiting_for(connection, Phase::Held));
  } else if (connection->close_after()) {
    waiting.push_back(waiting_for(connection, Phase::Closing));
  } else if (connection->head_ready()) {
    dispatch(connection);
  } else {
    waiting.push_back(waiting_for(connection, Phase::Head));
  }
}

bool HttpServer::admit(int fd, std::uint32_t peer, std::vector<Waiting>& waiting) {
  bool over_all = false, over_peer = false;
  {
    std::lock_guard lock(mutex_);
    over_all = open_connections_.size() >= limits_.connections;
    const auto count = per_peer_.find(peer);
    over_peer = count != per_peer_.end() && count->second >= limits_.connections_per_peer;
  }
  if (over_all || over_peer) {
    // Make room by closing a connection no worker serves and whose sender is not proven:
    // lingering ones first, then refused ones, half-read heads, idle ones, answers being written
    // and held ones, oldest first; one of this peer's own when it is the peer that is over.
    const auto rank = [](const Waiting& w) {
      switch (w.phase) {
        case Phase::Closing:
          return 0;
        case Phase::Head:
          if (w.connection->refused()) return 1;
          return w.connection->has_bytes() ? 2 : 3;
        case Phase::Sending:
          return w.connection->refused() ? 1 : 4;
        case Phase::Held:
          return 5;
      }
      return 5;
    };
    // A connection just accepted has not had the time to ask: a flood of newcomers must not
    // push it out before it can.
    const auto newcomer = [&](const Waiting& w) { return w.fresh && w.watched_until - w.since < kNewcomerGrace; };
    auto victim = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (over_peer && it->connection->peer() != peer) continue;
      if (it->connection->sender_proven() || newcomer(*it)) continue;
      if (victim == waiting.end() || rank(*it) < rank(*victim) ||
          (rank(*it) == rank(*victim) && it->since < victim->since)) {
        victim = it;
      }
    }
    // Clients that keep pipelining keep their connections with the workers, out of reach here:
    // a refused one of theirs makes room before anyone's idle connection does, and any unproven
    // one that has been answered before the newcomer has to wait.
    std::shared_ptr<HttpConnection> taken;
    if (victim == waiting.end() || rank(*victim) > 1) taken = take_unproven(peer, over_peer, victim != waiting.end());
    if (taken) {
      close_connection(*taken);
    } else if (victim != waiting.end()) {
      close_connection(*victim->connection);
      waiting.erase(victim);
    } else {
      return false;
    }
  }
  // Answers leave in one write, so the delayed-acknowledgement wait never applies.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard lock(mutex_);
    open_connections_.insert(fd);
    ++per_peer_[peer];
  }
  const auto now = std::chrono::steady_clock::now();
  waiting.push_back(Waiting{std::make_shared<HttpConnection>(fd, peer, limits_), Phase::Head, now,
                            now + std::chrono::seconds(limits_.head_seconds), true, now});
  return true;
}

std::shared_ptr<HttpConnection> HttpServer::take_unproven(std::uint32_t peer, bool own_peer_only, bool refused_only) {
  const auto fits = [&](const std::shared_ptr<HttpConnection>& connection) {
    return connection->answered() && !connection->sender_proven() && (!refused_only || connection->refused()) &&
           (!own_peer_only || connection->peer() == peer);
  };
  std::lock_guard lock(mutex_);
  for (auto it = returned_.begin(); it != returned_.end(); ++it) {
    if (!fits(it->connection)) continue;
    auto taken = std::move(it->connection);
    returned_.erase(it);
    return taken;
  }
  // A connection not yet answered is left alone: it may be a newcomer's first request.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!fits(*it)) continue;
    auto taken = std::move(*it);
    queue_.erase(it);
    return taken;
  }
  return nullptr;
}

void HttpServer::run() {
  using Clock = std::chrono::steady_clock;
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { worker_loop(); });
  std::vector<Waiting> waiting;
  // Accepted when there was no room: they get it in the order they came, as the workers free it.
  struct Knocking {
    int fd;
    std::uint32_t peer;
    Clock::time_point deadline;
  };
  std::deque<Knocking> knocking;
  std::vector<pollfd> polled;
  while (!stopping_) {
    std::vector<Handoff> back;
    {
      std::lock_guard lock(mutex_);
      back.swap(returned_);
    }
    for (auto& handoff : back) waiting.push_back(waiting_for(std::move(handoff.connection), handoff.phase));
    // Held answers of senders not proven past their number: the oldest ends, and its client asks
    // again. A proven sender's held answer counts against nothing here: no stranger ends it.
    const auto unproven_held = [](const Waiting& w) {
      return w.phase == Phase::Held && !w.connection->sender_proven();
    };
    std::size_t held = std::count_if(waiting.begin(), waiting.end(), unproven_held);
    while (held > limits_.held_connections) {
      auto oldest = waiting.end();
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (unproven_held(*it) && (oldest == waiting.end() || it->since < oldest->since)) oldest = it;
      }
      close_connection(*oldest->connection);
      waiting.erase(oldest);
      --held;
    }
    // Heads and answers past their time, and held answers whose client takes nothing, are
    // dropped without more ado.
    auto now = Clock::now();
    std::erase_if(waiting, [&](const Waiting& w) {
      const bool stuck = w.phase == Phase::Held && w.connection->line() && w.connection->line()->over_backlog();
      if (now < w.deadline && !stuck) return false;
      close_connection(*w.connection);
      return true;
    });
    std::erase_if(knocking, [&](const Knocking& k) {
      if (now < k.deadline) return false;
      ::close(k.fd);
      return true;
    });

    polled.assign({pollfd{wake_[0], POLLIN, 0}});
    for (const int listener : listeners_) polled.push_back(pollfd{listener, POLLIN, 0});
    const std::size_t first_waiting = polled.size();
    auto next = Clock::time_point::max();
    for (const auto& w : waiting) {
      short events = w.phase == Phase::Sending ? POLLOUT : POLLIN;
      // A held answer's later messages go out as the client takes them.
      if (w.phase == Phase::Held && w.connection->line() && w.connection->line()->pending()) events |= POLLOUT;
      polled.push_back(pollfd{w.connection->fd(), events, 0});
      next = std::min(next, w.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    // Room comes as the workers answer refused clients, without a word to this thread.
    if (!knocking.empty()) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    const auto polled_at = Clock::now();
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (polled[0].revents) {
      char sink[64];
      while (::read(wake_[0], sink, sizeof sink) > 0) {
      }
    }

    now = Clock::now();
    std::vector<Waiting> still;
    still.reserve(waiting.size());
    std::vector<std::shared_ptr<HttpConnection>> answered;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      auto& w = waiting[i];
      const short revents = polled[first_waiting + i].revents;
      if (revents == 0) {
        if (w.phase == Phase::Head) w.watched_until = polled_at;
        still.push_back(std::move(w));
        continue;
      }
      switch (w.phase) {
        case Phase::Sending:
          switch (w.connection->write_some()) {
            case HttpConnection::Progress::Blocked:
              still.push_back(std::move(w));
              break;
            case HttpConnection::Progress::Failed:
              close_connection(*w.connection);
              break;
            case HttpConnection::Progress::Done:
              answered.push_back(std::move(w.connection));
              break;
          }
          continue;
        case Phase::Closing:
          if (w.connection->drain()) {
            still.push_back(std::move(w));
          } else {
            close_connection(*w.connection);
          }
          continue;
        case Phase::Held:
          // The client sent something or left: either way this answer is over. Else a later
          // message goes out, and a client that lets too much of them wait is let go.
          if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0 && w.connection->line() &&
              w.connection->line()->flush(w.connection->fd()) != HeldLine::Flush::Failed) {
            still.push_back(std::move(w));
          } else {
            close_connection(*w.connection, true);
          }
          continue;
        case Phase::Head:
          break;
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
      w.watched_until = polled_at;
      still.push_back(std::move(w));
    }
    waiting.swap(still);
    for (const auto& connection : answered) after_answer(connection, waiting);
    while (!knocking.empty() && admit(knocking.front().fd, knocking.front().peer, waiting)) knocking.pop_front();

    for (std::size_t l = 0; l < listeners_.size(); ++l) {
      if (polled[1 + l].revents == 0) continue;
      for (int accepted = 0; accepted < 64; ++accepted) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd =
            ::accept4(listeners_[l], reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        const auto peer = peer_key(address);
        if (knocking.empty() && admit(fd, peer, waiting)) continue;
        // No room, nor a place to wait for it: turned away.
        if (knocking.size() >= std::min(limits_.connections, kMostKnocking)) {
          ::close(fd);
          continue;
        }
        knocking.push_back(Knocking{fd, peer, Clock::now() + std::chrono::seconds(limits_.head_seconds)});
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& w : waiting) close_connection(*w.connection);
  for (const auto& k : knocking) ::close(k.fd);
  queue_changed_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  std::vector<std::shared_ptr<HttpConnection>> left;
  {
    std::lock_guard lock(mutex_);
    left.assign(queue_.begin(), queue_.end());
    queue_.clear();
    for (auto& handoff : returned_) left.push_back(std::move(handoff.connection));
    returned_.clear();
  }
  for (auto& connection : left) close_connection(*connection);
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int listener : listeners_) ::shutdown(listener, SHUT_RDWR);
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

// Answers the requests whose heads are in, a few at most before other connections get their
// turn. An answer the client does not take at once, and whatever follows the last answer, is
// the polling thread's to finish.
void HttpServer::serve_connection(const std::shared_ptr<HttpConnection>& connection) {
  for (std::size_t served = 0; !stopping_; ++served) {
    if (served == limits_.requests_per_turn) return dispatch(connection);
    ServerRequest request;
    request.connection_ = connection;
    const auto head = connection->read_head(request);
    if (head == HttpConnection::Head::Closed) return close_connection(*connection);
    ServerResponse response;
    bool close = true;
    if (head != HttpConnection::Head::Ok) {
      response = head == HttpConnection::Head::TooLarge        ? refusal(431, "request header fields too large")
                 : head == HttpConnection::Head::TargetTooLong ? refusal(414, "uri too long")
                 : head == HttpConnection::Head::NoLength      ? refusal(411, "length required")
                                                               : refusal(400, "bad request");
    } else {
      response = handler_(request);
      if (response.held && response.line) response.line->attach([this] { wake(); });
      // A body left unread (refused, or cut off) ends the connection: its bytes are not a request.
      close = !connection->keep_alive() || connection->body_unread() || stopping_;
    }
    if (response.sender_proven) connection->prove_sender();
    if (response.status >= 400 && !connection->sender_proven()) {
      connection->set_refused();
      if (limits_.close_refused_when_crowded && open_connections() * 2 > limits_.connections) close = true;
    }
    connection->start_answer(request, std::move(response), close);
    switch (connection->write_some()) {
      case HttpConnection::Progress::Failed:
        return close_connection(*connection);
      case HttpConnection::Progress::Blocked:
        return hand_back(connection, Phase::Sending);
      case HttpConnection::Progress::Done:
        break;
    }
    if (connection->held()) return hand_back(connection, Phase::Held);
    if (connection->close_after()) return hand_back(connection, Phase::Closing);
    if (!connection->head_ready()) return hand_back(connection, Phase::Head);
  }
  close_connection(*connection);
}

}  // namespace talvo
