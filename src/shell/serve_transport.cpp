#include "shell/serve_transport.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <httplib.h>
#include <openssl/rand.h>
#include <pthread.h>

#include "app/json_text.hpp"
#include "shell/shell_services.hpp"

namespace talvo {

namespace {

constexpr const char* kTokenHeader = "x-talvo-token";

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Constant-time comparison, so the token cannot be guessed byte by byte from timings.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

class BrowserTransport {
 public:
  BrowserTransport(CommandChannel& channel, const AssetProvider& assets, std::string token)
      : channel_(channel), assets_(assets), token_(std::move(token)) {}

  void install(httplib::Server& server) {
    // Commands may wait on the network; give the server enough workers that slow ones
    // do not hold up the page's other calls.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!trusted_host(req) || !trusted_origin(req)) {
        refuse(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The body is read here rather than by the server so large uploads are held once, not copied.
    server.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& read_content) {
      std::string body;
      read_content([&body](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
      });
      command(req, std::move(body), res);
    });
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }

  void set_port(int port) { port_ = port; }

 private:
  bool trusted_host(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
  }

  // Requests from pages of other origins are refused; a request without Origin is one the
  // browser made for the page itself, or a test client holding the token.
  bool trusted_origin(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    const std::string port = std::to_string(port_);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
  }

  // Moves the answer into the response; byte answers can be large.
  static void answer_with(httplib::Response& res, std::string body, const char* content_type) {
    res.status = 200;
    res.body = std::move(body);
    res.set_header("Content-Type", content_type);
  }

  static void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
  }

  void command(const httplib::Request& req, std::string body, httplib::Response& res) {
    if (!same_secret(req.get_header_value(kTokenHeader), token_)) {
      refuse(res, 403, "forbidden");
      return;
    }
    CommandCall call;
    call.name = req.matches[1];
    for (const auto& [name, value] : req.headers) call.headers.emplace_back(lower(name), value);
    const std::string content_type = lower(req.get_header_value("Content-Type"));
    if (content_type.rfind("application/octet-stream", 0) == 0) {
      call.payload = RawBody{std::move(body)};
    } else if (body.empty()) {
      call.payload = Json::object();
    } else {
      auto parsed = parse_json(body);
      if (!parsed) {
        refuse(res, 400, parsed.error().display_text());
        return;
      }
      call.payload = std::move(*parsed);
      call.payload_text = std::move(body);
    }

    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    const std::string name = call.name;
    const CallOrigin origin{"main", "http://127.0.0.1:" + std::to_string(port_)};
    if (!channel_.route(std::move(call), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }, origin)) {
      refuse(res, 404, command_not_found_text(name));
      return;
    }
    CommandAnswer result = future.get();
    switch (result.kind) {
      case CommandAnswer::Kind::Json: answer_with(res, std::move(result.body), "application/json"); break;
      case CommandAnswer::Kind::Bytes: answer_with(res, std::move(result.body), "application/octet-stream"); break;
      case CommandAnswer::Kind::Rejected: refuse(res, 400, result.body); break;
    }
  }

  void asset(const httplib::Request& req, httplib::Response& res) const {
    auto found = resolve_asset(assets_, req.path);
    if (!found) {
      refuse(res, 404, "not found");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(found->bytes), content_type_for(found->path));
  }

  CommandChannel& channel_;
  const AssetProvider& assets_;
  std::string token_;
  int port_ = 0;
};

}  // namespace

std::string new_serve_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  // base64url without padding: 32 bytes give 43 characters.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      token += alphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) token += alphabet[(acc << (6 - bits)) & 63];
  return token;
}

int serve(const ServeOptions& options, CommandChannel& channel, const AssetProvider& assets) {
  // Signals are taken by a waiting thread, so every other thread must have them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string token = new_serve_token();
  httplib::Server server;
  BrowserTransport transport(channel, assets, token);
  transport.install(server);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "talvo: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  transport.set_port(port);
  add_local_page_origin("http://127.0.0.1:" + std::to_string(port));

  std::atomic<bool> listening_ended{false};
  std::thread stopper([&server, &listening_ended, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    // The server ignores a stop that comes before its loop runs, and the address is printed
    // just before that: wait until the loop is up so an early signal is not lost.
    while (!server.is_running() && !listening_ended.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
  });

  std::printf("http://127.0.0.1:%d/?token=%s\n", port, token.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  listening_ended = true;
  // listen ends only through stop(); wake the waiter if it ended another way.
  if (stopper.joinable()) {
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return 0;
}

}  // namespace talvo
