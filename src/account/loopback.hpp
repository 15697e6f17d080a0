#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace talvo {

// The ports the browser sign-in may receive its callback on, tried in this order.
inline constexpr std::array<std::uint16_t, 4> kLoopbackPorts = {47821, 47822, 47823, 47824};

inline constexpr std::string_view kNoLocalPortText =
    "Talvo could not open a local port to receive the sign-in. Close other Talvo windows and try again.";
inline constexpr std::string_view kBrowserTimeoutText = "Timed out waiting for the browser.";
inline constexpr std::string_view kNothingChangedTitle = "Nothing changed";
inline constexpr std::string_view kReturnToTalvoText = "You can close this tab and return to Talvo.";

// A listening socket on 127.0.0.1, closed when the object goes.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The ports this run's browser sign-in uses: kLoopbackPorts, or in a test build the list the
// test seams give. Read once.
std::span<const std::uint16_t> sign_in_ports();

// The first port of the list that binds and listens on 127.0.0.1.
Result<LoopbackListener> loopback_bind(std::span<const std::uint16_t> ports = sign_in_ports());

using QueryMap = std::map<std::string, std::string>;

struct LoopbackWait {
  std::chrono::milliseconds timeout{300'000};  // for the whole wait, never renewed
  std::string_view path;                       // compared byte for byte
  std::string_view title;                      // of the page when the outcome is not a failure
  std::string_view message;
  // How long one connection may take to send its request before it is answered as it
  // stands, so an idle connection (a browser's speculative one, say) cannot hold up the callback.
  std::chrono::milliseconds read_timeout{5'000};
  // The attempt's own value of the `state` query key; a callback without it is not this
  // attempt's. Empty when no state is asked for.
  std::string_view state = {};
};

// Serves connections until a GET request for the path arrives that carries the attempt's
// state (its decoded query is answered) or the time-out passes. Every other request, that
// path included, is answered 404 and the wait goes on; a request that arrives in pieces is
// read whole. The listener is closed on return, whatever the outcome.
Result<QueryMap> loopback_wait(LoopbackListener listener, const LoopbackWait& wait);

// "+" is a space, "%" and two hex digits that byte; the bytes read as UTF-8 with U+FFFD.
std::string decode_query_component(std::string_view text);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The second white-space separated word of the request's first line; "/" when there is none.
std::string request_target(std::string_view request_bytes);
// The request's method: its bytes up to the first space.
std::string_view request_method(std::string_view request_bytes);
QueryMap parse_query(std::string_view query);

inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
std::string loopback_page(std::string_view title, std::string_view message);
std::string loopback_page_answer(std::string_view title, std::string_view message);

}  // namespace talvo
