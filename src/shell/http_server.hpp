#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/command.hpp"

namespace talvo {

// What the server refuses before a handler sees a request.
struct HttpLimits {
  std::size_t head_bytes = 64 * 1024;  // request line and header lines together, cookies left out
  // Cookie lines of one head, which are dropped unread: what a browser may send at most, with room.
  std::size_t cookie_bytes = 4 * 1024 * 1024;
  std::size_t header_count = 100;
  // The request target (path and query): a stored file's percent-encoded path fits with room.
  std::size_t target_bytes = 16 * 1024;
  std::size_t workers = 64;       // requests handled at once
  std::size_t connections = 512;  // open at once, from every peer together
  std::size_t connections_per_peer = 256;
  int head_seconds = 10;  // a whole request head: from accept, or from its first byte on a kept-alive connection
  int idle_seconds = 5;   // a kept-alive connection waiting for its next request
  int read_seconds = 60;  // any one read of a request body
  // A whole answer must be taken within answer_seconds plus its size at answer_bytes_per_second.
  int answer_seconds = 20;
  std::uint64_t answer_bytes_per_second = 1024 * 1024;
  std::size_t requests_per_turn = 8;  // pipelined requests answered before the connection waits its turn again
  // Answers kept open (see ServerResponse::held) for senders not proven; the oldest goes first.
  std::size_t held_connections = 32;
  // Once more than half the places are taken, a connection whose request was refused is closed
  // after its answer rather than kept: senders that never show the secret cannot hold the places
  // that proven senders' new connections need.
  bool close_refused_when_crowded = false;
};

// The way back to the client of a held answer (ServerResponse::held): messages written to it
// later, and word of its end. Safe from any thread.
class HeldLine {
 public:
  // What a client may leave untaken before it is let go.
  static constexpr std::size_t kBacklog = 1024 * 1024;

  // Queues bytes for the client; false once the connection has ended, or when the client has
  // left kBacklog bytes untaken (it is then let go).
  bool send(std::string_view bytes);
  // Runs the handler once when the connection ends: on the server's polling thread, or at once
  // when it has ended already. `client_left`: the client sent something or went (a closed tab, a
  // reload); otherwise the server let it go (to make room, for a backlog, or stopping).
  void on_end(std::function<void(bool client_left)> handler);

 private:
  friend class HttpServer;
  enum class Flush { Done, Blocked, Failed };
  void attach(std::function<void()> wake);
  bool pending() const;
  bool over_backlog() const;
  Flush flush(int fd);
  void end(bool client_left);

  mutable std::mutex mutex_;
  std::string pending_;
  bool overflowed_ = false;
  bool ended_ = false;
  std::function<void()> wake_;
  bool client_left_ = false;
  std::function<void(bool)> on_end_;
};

struct ServerResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<const std::string> shared_body = nullptr;  // sent instead of `body` when set
  std::shared_ptr<FileBody> file = nullptr;                  // sent instead of either when set
  // An answer without a length (a protocol switch) whose connection stays open until the client
  // sends anything or leaves, or the server stops, so the client learns at once when the
  // program is gone.
  bool held = false;
  // For a held answer: what the handler writes to its client later, and hears of its end by.
  std::shared_ptr<HeldLine> line = nullptr;
  // The request showed what the handler asks of a sender it trusts (a secret): its connection is
  // never pushed out to make room for a newcomer.
  bool sender_proven = false;
};

// A plain-text refusal, sent before any handler sees the request: it names no page to anyone.
ServerResponse refusal(int status, std::string text);

class HttpConnection;

// One request whose head has been read. The body has not been read yet: the handler decides
// whether to read it whole, stream it, or refuse the request without reading it at all.
class ServerRequest {
 public:
  std::string method;
  std::string path;                                          // the target before any '?', still percent-encoded
  std::string query;                                         // after the '?', without it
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
// Request heads are gathered, and answers the client does not take at once are written, by
// one polling thread, so a client that sends its head or reads its answer slowly holds no
// worker; a head must be complete within head_seconds and an answer taken within its own
// deadline. A connection has one answer in flight: its next pipelined request waits for it.
// When the connection limit (overall or for one peer address) is reached, a new connection
// first pushes out one whose sender is not proven: lingering ones, then refused ones, half-read
// heads, idle ones, answers being written and held ones, oldest first. A refused one may be
// taken from the work queue too, so clients that keep pipelining requests cannot hold every
// place; a connection just accepted keeps its place a moment, until it can ask. One that finds
// no room waits for it, in the order it came, up to its head time.
class HttpServer {
 public:
  using Handler = std::function<ServerResponse(ServerRequest&)>;

  HttpServer(Handler handler, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on the port (0: a free one); answers the port, or nothing.
  std::optional<int> bind(int port);
  // Listens on a socket bound elsewhere (of either address family) too; false, with the socket
  // closed, when it cannot listen.
  bool listen_on(int bound_socket);
  // Accepts and serves until stop(); call after bind().
  void run();
  // Safe from any thread; run() returns once the connections being served have ended.
  void stop();

  // Connections open now (waiting for a head, queued or being served); for tests.
  std::size_t open_connections() const;

 private:
  struct Waiting;
  enum class Phase { Head, Sending, Closing, Held };
  struct Handoff {
    std::shared_ptr<HttpConnection> connection;
    Phase phase;
  };
  void serve_connection(const std::shared_ptr<HttpConnection>& connection);
  void worker_loop();
  // Serves the accepted socket when there is room, or room can be made; false, the socket left
  // as it is, when not.
  bool admit(int fd, std::uint32_t peer, std::vector<Waiting>& waiting);
  // Takes an unproven connection out of the work queue or the hand-backs (a refused one only,
  // when asked), of `peer` only when asked; nothing when there is none.
  std::shared_ptr<HttpConnection> take_unproven(std::uint32_t peer, bool own_peer_only, bool refused_only);
  // `client_left`: the client went or spoke on a held answer (HeldLine::on_end).
  void close_connection(HttpConnection& connection, bool client_left = false);
  void hand_back(std::shared_ptr<HttpConnection> connection, Phase phase);
  void after_answer(const std::shared_ptr<HttpConnection>& connection, std::vector<Waiting>& waiting);
  Waiting waiting_for(std::shared_ptr<HttpConnection> connection, Phase phase) const;
  void dispatch(std::shared_ptr<HttpConnection> connection);
  void wake();

  Handler handler_;
  HttpLimits limits_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::shared_ptr<HttpConnection>> queue_;  // a whole head is in; waiting for a worker
  std::vector<Handoff> returned_;                      // back from a worker to the polling thread
  std::set<int> open_connections_;
  std::map<std::uint32_t, std::size_t> per_peer_;
  std::vector<std::thread> workers_;
};

}  // namespace talvo
