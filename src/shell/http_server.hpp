#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/command.hpp"

namespace talvo {

// What the server refuses before a handler sees a request.
struct HttpLimits {
  std::size_t head_bytes = 64 * 1024;  // request line and header lines together
  std::size_t header_count = 100;
  std::size_t workers = 64;            // connections served at once
  std::size_t queued_connections = 256;  // accepted connections waiting for a worker
  int idle_seconds = 5;                // a kept-alive connection waiting for its next request
  int read_seconds = 60;               // any one read of a request that has begun
};

struct ServerResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<FileBody> file = nullptr;  // sent instead of `body` when set
};

class HttpConnection;

// One request whose head has been read. The body has not been read yet: the handler decides
// whether to read it whole, stream it, or refuse the request without reading it at all.
class ServerRequest {
 public:
  std::string method;
  std::string path;   // the target before any '?', still percent-encoded
  std::string query;  // after the '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in order
  std::uint64_t content_length = 0;

  std::optional<std::string> header(std::string_view lower_case_name) const;
  // The whole body, when it is at most `limit` bytes; nothing when it is longer or ends early.
  std::optional<std::string> read_body(std::size_t limit);
  // The body as a stream, read while the handler (or a task it waits for) runs.
  std::shared_ptr<BodyStream> body_stream();
  // Reads and drops what is left of the body, so the answer reaches a client still sending it.
  void discard_body();

 private:
  friend class HttpServer;
  std::shared_ptr<HttpConnection> connection_;
};

// A small HTTP/1.1 server on loopback for the browser transport. Each answer leaves in one
// write with Nagle's delay off, request heads are capped (431) before they are held whole,
// and a request body is read only when the handler asks for it. A body the handler did not
// read ends the connection after the answer.
class HttpServer {
 public:
  using Handler = std::function<ServerResponse(ServerRequest&)>;

  HttpServer(Handler handler, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on the port (0: a free one); answers the port, or nothing.
  std::optional<int> bind(int port);
  // Accepts and serves until stop(); call after bind().
  void run();
  // Safe from any thread; run() returns once the connections being served have ended.
  void stop();

 private:
  void serve_connection(int fd);
  void worker_loop();

  Handler handler_;
  HttpLimits limits_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable queue_changed_;
  std::deque<int> queue_;
  std::set<int> open_connections_;
  std::vector<std::thread> workers_;
};

}  // namespace talvo
