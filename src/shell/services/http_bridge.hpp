#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "base/json_text.hpp"
#include "platform/permissions.hpp"

namespace talvo {

// What the page asks of one request. Built only by HttpBridge::create, which checks it.
struct BridgeRequest {
  std::string method;
  std::string url;  // as checked against the scope, and as fetched
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> connect_timeout;
  int max_redirections = 10;
};

struct BridgeResponseHead {
  int status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A piece of a response body; `done` is set on the answer after the last byte.
struct BodyChunk {
  std::string bytes;
  bool done = false;
};

// The page's road to the providers: requests to URLs the bridge's scope admits, over https
// with certificate checks, redirects followed one hop at a time and each hop checked, bodies
// streamed in chunks. Handles live until the body is read to its end or cancelled.
class HttpBridge {
 public:
  struct Settings {
    std::string user_agent = "talvo/0.3";
    std::chrono::milliseconds total_timeout = std::chrono::seconds(900);
    std::size_t buffer_limit = 1 << 20;  // body bytes held before the transfer waits for the reader
    // A handle that is created but never sent, or a body the page stops reading, is dropped
    // after this long, so neither holds memory or a thread for ever.
    std::chrono::milliseconds unsent_lifetime = std::chrono::seconds(60);
    std::chrono::milliseconds reader_wait = std::chrono::seconds(120);
  };

  HttpBridge() : HttpBridge(Settings{}) {}
  explicit HttpBridge(Settings settings) : settings_(std::move(settings)) {}
  ~HttpBridge();

  // Reads the page's client configuration and checks its URL; answers the request handle.
  Result<std::uint64_t> create(const Json& client_config, const UrlScope& scope);
  Result<void> cancel(std::uint64_t rid);
  Result<BridgeResponseHead> send(std::uint64_t rid);
  Result<BodyChunk> read_body(std::uint64_t rid);
  Result<void> cancel_body(std::uint64_t rid);
  // Drops a handle of either kind, cancelling what still runs; false when there is none.
  bool close(std::uint64_t rid);

  struct Transfer;

 private:
  std::shared_ptr<Transfer> find(std::uint64_t rid);
  std::shared_ptr<Transfer> take(std::uint64_t rid);
  // Drops handles left unsent, or left unread after their transfer gave up; under mutex_.
  void drop_abandoned();

  Settings settings_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
};

// The only headers that follow a redirect to another origin; every other one (keys, cookies,
// anything a provider might read as a credential) stays with the origin the page addressed.
bool is_redirect_safe_header(std::string_view lower_case_name);

}  // namespace talvo
