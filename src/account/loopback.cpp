#include "account/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/hex_text.hpp"
#include "platform/test_seams.hpp"

namespace talvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestBufferBytes = 8192;
// Connections held open at once; more wait in the system's queue.
constexpr std::size_t kMaxOpenConnections = 16;
constexpr std::chrono::milliseconds kWriteBudget{2'000};

constexpr std::string_view kPageStart = R"(<!doctype html><html><head><meta charset="utf-8"><title>)";
constexpr std::string_view kPageAfterTitle =
    R"(</title><meta name="viewport" content="width=device-width,initial-scale=1">)"
    "\n"
    R"(<style>:root{color-scheme:light dark}body{margin:0;height:100vh;display:grid;place-items:center;font:15px -apple-system,BlinkMacSystemFont,"Inter",sans-serif;background:#f6f6f7;color:#16161a})"
    "\n"
    R"(@media (prefers-color-scheme:dark){body{background:#0d0d0f;color:#ededf0}.card{background:#141416!important;border-color:#26262c!important}p{color:#8d8d97!important}})"
    "\n"
    R"(.card{background:#fff;border:1px solid #e3e3e7;border-radius:18px;padding:36px 40px;text-align:center;max-width:380px})"
    "\n"
    R"(.mark{width:52px;height:52px;border-radius:14px;background:#ff6a1a;display:inline-grid;place-items:center;margin-bottom:14px})"
    "\n"
    R"(h1{font-size:19px;margin:0 0 6px}p{margin:0;color:#7b7b86;line-height:1.5}</style></head>)"
    "\n"
    R"(<body><div class="card"><div class="mark"><svg width="26" height="26" viewBox="0 0 64 64" fill="#fff"><path d="M12 49V21a9 9 0 0 1 9-9h28L12 49Z"/><path d="M52 15v28a9 9 0 0 1-9 9H15L52 15Z"/></svg></div>)"
    "\n"
    R"(<h1>)";
constexpr std::string_view kPageAfterHeading = R"(</h1><p>)";
constexpr std::string_view kPageEnd =
    R"(</p></div><script>setTimeout(function(){window.close()},1500)</script></body></html>)";

// Text content and attribute-safe: the page never carries markup from its texts.
std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Best effort: the answer goes whole or the connection is given up.
void write_all(int fd, std::string_view bytes) {
  const auto give_up_at = Clock::now() + kWriteBudget;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - Clock::now()).count();
      if (left <= 0) return;
      pollfd out{fd, POLLOUT, 0};
      (void)::poll(&out, 1, static_cast<int>(left));
      continue;
    }
    return;
  }
}

// Ends a connection after its answer: the peer sees the answer and an orderly close rather
// than a reset caused by request bytes nobody read.
void finish_connection(int fd, std::string_view answer) {
  write_all(fd, answer);
  ::shutdown(fd, SHUT_WR);
  char drain[1024];
  while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

struct OpenConnection {
  int fd;
  Clock::time_point read_by;
  std::string received;
};

// The head of a request ends at its first empty line; the callback carries no body.
bool head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// Reads what a connection has sent so far. True once its request is there as far as it
// will come: the head is complete, the peer stopped sending, or the buffer is full.
bool read_more(OpenConnection& connection) {
  char buffer[kRequestBufferBytes];
  for (;;) {
    const std::size_t room = kRequestBufferBytes - connection.received.size();
    if (room == 0) return true;
    const ssize_t got = ::recv(connection.fd, buffer, room, 0);
    if (got > 0) {
      connection.received.append(buffer, static_cast<std::size_t>(got));
      if (head_complete(connection.received)) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    return true;  // closed, or failed: answer what came
  }
}

std::string split_path(const std::string& target, std::string& query) {
  const auto mark = target.find('?');
  if (mark == std::string::npos) {
    query.clear();
    return target;
  }
  query = target.substr(mark + 1);
  return target.substr(0, mark);
}

bool is_failure_outcome(const QueryMap& query) {
  if (query.contains("error")) return true;
  const auto status = query.find("status");
  return status != query.end() && status->second == "cancel";
}

}  // namespace

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  close_fd(fd_);
  fd_ = -1;
}

std::span<const std::uint16_t> sign_in_ports() {
  static const std::vector<std::uint16_t> ports = [] {
    auto from_seams = seams::sign_in_ports();
    return from_seams ? std::move(*from_seams)
                      : std::vector<std::uint16_t>(kLoopbackPorts.begin(), kLoopbackPorts.end());
  }();
  return ports;
}

Result<LoopbackListener> loopback_bind(std::span<const std::uint16_t> ports) {
  // Two sockets may both bind one port under SO_REUSEADDR, and if they then start to listen at
  // the same moment the system can refuse both: each sees the other already listening. Attempts
  // side by side in this program bind one after another, so none loses a port that was free.
  static std::mutex binding;
  const std::lock_guard one_at_a_time(binding);
  for (const std::uint16_t port : ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    LoopbackListener listener(fd, port);
    // Lets a new sign-in bind while connections of the last one linger in TIME_WAIT; a port
    // another socket listens on still refuses (SO_REUSEPORT, which would share it, stays off).
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) continue;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) continue;
    if (::listen(fd, 16) != 0) continue;
    return listener;
  }
  return std::unexpected(AppError::msg(std::string(kNoLocalPortText)));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t at = 0;
  while (at < length) {
    const std::int64_t start = at;
    UChar32 c = 0;
    U8_NEXT(data, at, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

std::string decode_query_component(std::string_view text) {
  return lossy_utf8(percent_decode_lenient(text, /*plus_as_space=*/true));
}

std::string_view request_method(std::string_view request_bytes) {
  return request_bytes.substr(0, request_bytes.find_first_of(" \r\n"));
}

std::string request_target(std::string_view request_bytes) {
  const std::string text = lossy_utf8(request_bytes);
  std::string_view line = text;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Words are runs of anything but Unicode white space; the text is well-formed UTF-8 here.
  const auto* data = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int64_t>(line.size());
  std::int64_t at = 0;
  int word = 0;
  while (at < length) {
    UChar32 c = 0;
    std::int64_t next = at;
    U8_NEXT(data, next, length, c);
    if (u_isUWhiteSpace(c)) {
      at = next;
      continue;
    }
    const std::int64_t begin = at;
    std::int64_t end = at;
    while (end < length) {
      std::int64_t after = end;
      U8_NEXT(data, after, length, c);
      if (u_isUWhiteSpace(c)) break;
      end = after;
    }
    if (++word == 2)
      return std::string(line.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    at = end;
  }
  return "/";
}

QueryMap parse_query(std::string_view query) {
  QueryMap map;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view segment =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!segment.empty()) {
      const auto eq = segment.find('=');
      const std::string_view name = segment.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : segment.substr(eq + 1);
      if (!name.empty()) map.insert_or_assign(decode_query_component(name), decode_query_component(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return map;
}

std::string loopback_page(std::string_view title, std::string_view message) {
  const std::string safe_title = html_escaped(title);
  std::string page;
  page.reserve(1200 + 2 * safe_title.size() + message.size());
  page += kPageStart;
  page += safe_title;
  page += kPageAfterTitle;
  page += safe_title;
  page += kPageAfterHeading;
  page += html_escaped(message);
  page += kPageEnd;
  return page;
}

std::string loopback_page_answer(std::string_view title, std::string_view message) {
  const std::string page = loopback_page(title, message);
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(page.size());
  answer += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  answer += page;
  return answer;
}

Result<QueryMap> loopback_wait(LoopbackListener listener, const LoopbackWait& wait) {
  const auto deadline = Clock::now() + wait.timeout;
  std::vector<OpenConnection> open;
  const auto close_open = [&open] {
    for (const auto& connection : open) close_fd(connection.fd);
    open.clear();
  };

  // Answers one request; the query map when it was the awaited one.
  const auto serve = [&](int fd, std::string_view request) -> std::optional<QueryMap> {
    std::string query;
    const std::string path = split_path(request_target(request), query);
    QueryMap map = parse_query(query);
    // Only this attempt's callback counts: another local program could otherwise race its
    // own account's code into the listener.
    const auto state = map.find("state");
    const bool own_attempt = wait.state.empty() || (state != map.end() && state->second == wait.state);
    if (path != wait.path || request_method(request) != "GET" || !own_attempt) {
      finish_connection(fd, kNotFoundAnswer);
      return std::nullopt;
    }
    const bool failed = is_failure_outcome(map);
    finish_connection(fd, loopback_page_answer(failed ? kNothingChangedTitle : wait.title,
                                               failed ? kReturnToTalvoText : wait.message));
    return map;
  };

  for (;;) {
    std::vector<pollfd> polled;
    const bool accepting = open.size() < kMaxOpenConnections;
    if (accepting) polled.push_back(pollfd{listener.fd(), POLLIN, 0});
    auto wake_at = deadline;
    for (const auto& connection : open) {
      polled.push_back(pollfd{connection.fd, POLLIN, 0});
      wake_at = std::min(wake_at, connection.read_by);
    }
    const auto wait_ms =
        std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - Clock::now()).count());
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<std::int64_t>(wait_ms, 60'000)));
    if (ready < 0 && errno != EINTR) {
      const int err = errno;
      close_open();
      return std::unexpected(AppError(IoFailure::from_errno(err)));
    }

    // Connections first: each is answered once its request is whole, or once it has taken too long.
    const auto now = Clock::now();
    const std::size_t first_connection = accepting ? 1 : 0;
    std::vector<OpenConnection> still_open;
    for (std::size_t i = 0; i < open.size(); ++i) {
      const short events = ready > 0 ? polled[first_connection + i].revents : 0;
      const bool readable = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
      const bool whole = readable && read_more(open[i]);
      if (!whole && now < open[i].read_by) {
        still_open.push_back(std::move(open[i]));
        continue;
      }
      if (auto map = serve(open[i].fd, open[i].received)) {
        for (std::size_t j = i + 1; j < open.size(); ++j) close_fd(open[j].fd);
        for (const auto& connection : still_open) close_fd(connection.fd);
        open.clear();
        return std::move(*map);
      }
    }
    open = std::move(still_open);

    if (accepting && ready > 0 && (polled[0].revents & POLLIN) != 0) {
      while (open.size() < kMaxOpenConnections) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          // A request that is already there whole is served at once.
          OpenConnection connection{fd, Clock::now() + wait.read_timeout, {}};
          if (!read_more(connection)) {
            open.push_back(std::move(connection));
            continue;
          }
          if (auto map = serve(fd, connection.received)) {
            close_open();
            return std::move(*map);
          }
          continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A peer that gave up before being accepted ends nothing but its own connection.
        if (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) continue;
        const int err = errno;
        close_open();
        return std::unexpected(AppError(IoFailure::from_errno(err)));
      }
    }

    if (Clock::now() >= deadline) {
      close_open();
      return std::unexpected(AppError::msg(std::string(kBrowserTimeoutText)));
    }
  }
}

}  // namespace talvo
