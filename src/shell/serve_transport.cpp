#include "shell/serve_transport.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <openssl/rand.h>
#include <pthread.h>

#include "base/json_text.hpp"
#include "base/hex_text.hpp"
#include "shell/app_scheme.hpp"
#include "shell/file_scope.hpp"
#include "shell/http_server.hpp"
#include "shell/serve_address.hpp"
#include "shell/shell_services.hpp"

namespace talvo {

namespace {

constexpr const char* kTokenHeader = "x-talvo-token";
// Named arguments are small; only the commands that take large bodies read them as a stream.
constexpr std::size_t kJsonBodyLimit = 16 * 1024 * 1024;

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

ServerResponse text_answer(int status, std::string text) {
  return ServerResponse{status, "text/plain; charset=utf-8", {}, std::move(text)};
}

class BrowserTransport {
 public:
  BrowserTransport(CommandChannel& channel, const AssetProvider& assets, std::string token, std::filesystem::path file_scope)
      : channel_(channel), assets_(assets), token_(std::move(token)), file_scope_(std::move(file_scope)) {}

  // Every check that needs only the head runs before any of the body is read.
  ServerResponse handle(ServerRequest& req) {
    if (!trusted_host(req) || !trusted_origin(req)) return text_answer(403, "forbidden");
    if (req.path.starts_with(kFilePathPrefix)) return stored_file(req);
    const std::string path = percent_decode_lenient(req.path);
    if (req.method == "POST" && path.starts_with("/ipc/")) {
      const std::string name = path.substr(5);
      if (name.empty() || name.find('/') != std::string::npos) return text_answer(404, "not found");
      return command(req, name);
    }
    if (req.method == "GET" || req.method == "HEAD") return asset(path);
    return text_answer(404, "not found");
  }

  void set_port(int port) { port_ = port; }

 private:
  bool trusted_host(const ServerRequest& req) const {
    const std::string host = req.header("host").value_or("");
    const std::string port = std::to_string(port_);
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
  }

  // Requests from pages of other origins are refused; a request without Origin is one the
  // browser made for the page itself, or a test client holding the token.
  bool trusted_origin(const ServerRequest& req) const {
    const auto origin = req.header("origin");
    if (!origin) return true;
    const std::string port = std::to_string(port_);
    return *origin == "http://127.0.0.1:" + port || *origin == "http://localhost:" + port;
  }

  bool names_this_origin(std::string_view url) const {
    const std::string port = std::to_string(port_);
    for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
      if (url == origin || (url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/')) return true;
    }
    return false;
  }

  // The run's token from the header, else from the query (a picture's request carries no header).
  std::string token_of(const ServerRequest& req) const {
    if (auto header = req.header(kTokenHeader)) return *header;
    for (std::string_view rest = req.query; !rest.empty();) {
      const auto end = rest.find('&');
      const std::string_view pair = rest.substr(0, end);
      if (pair.starts_with("token=")) return percent_decode_lenient(pair.substr(6));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return {};
  }

  // The window's file protocol for the browser: the same folder and path check, the same types
  // and headers. The token stands in for the window's label; a page of another origin that
  // names the file (its Referer says so) is refused even with it.
  ServerResponse stored_file(const ServerRequest& req) const {
    if (req.method != "GET" && req.method != "HEAD") return text_answer(403, "forbidden");
    if (!same_secret(token_of(req), token_)) return text_answer(403, "forbidden");
    if (auto referer = req.header("referer"); referer && !names_this_origin(*referer)) return text_answer(403, "forbidden");
    const auto native_path = percent_decode_strict(std::string_view(req.path).substr(kFilePathPrefix.size()));
    if (!native_path || file_scope_.empty()) return text_answer(404, "not found");
    auto opened = open_in_scope(file_scope_, *native_path);
    // Every refusal looks the same, so the page learns nothing of files outside the folder.
    if (!opened) return text_answer(404, "not found");
    const std::string type = stored_file_content_type(opened->path.string());
    const std::uint64_t size = opened->size;
    return ServerResponse{200, type,
                          {{"Content-Security-Policy", std::string(kStoredFilePolicy)},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Cache-Control", "no-store"}},
                          {},
                          std::make_shared<FileBody>(opened->release(), size)};
  }

  ServerResponse command(ServerRequest& req, const std::string& name) {
    if (!same_secret(req.header(kTokenHeader).value_or(""), token_)) return text_answer(403, "forbidden");
    CommandCall call;
    call.name = name;
    call.headers = req.headers;
    const std::string content_type = lower(req.header("content-type").value_or(""));
    const bool raw = content_type.rfind("application/octet-stream", 0) == 0;
    const bool streamed = raw && channel_.reads_raw_body(name);
    if (streamed) {
      call.payload = RawBody{{}, req.body_stream()};
    } else {
      if (req.content_length > kJsonBodyLimit) return text_answer(413, "payload too large");
      auto body = req.read_body(kJsonBodyLimit);
      if (!body) return text_answer(400, "the request body ended early");
      if (raw) {
        call.payload = RawBody{std::move(*body), nullptr};
      } else if (body->empty()) {
        call.payload = Json::object();
      } else {
        auto parsed = parse_json(*body);
        if (!parsed) return text_answer(400, parsed.error().display_text());
        call.payload = std::move(*parsed);
        call.payload_text = std::move(*body);
      }
    }

    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    const CallOrigin origin{"main", "http://127.0.0.1:" + std::to_string(port_)};
    if (!channel_.route(std::move(call), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }, origin)) {
      return text_answer(404, command_not_found_text(name));
    }
    CommandAnswer result = future.get();
    // A command may answer before it has read its whole body (a refused project, say): the page
    // that sent it still gets that answer rather than a broken connection.
    if (streamed) req.discard_body();
    switch (result.kind) {
      case CommandAnswer::Kind::Json: return ServerResponse{200, "application/json", {}, std::move(result.body)};
      case CommandAnswer::Kind::Bytes:
        return ServerResponse{200, "application/octet-stream", {}, std::move(result.body), std::move(result.file)};
      case CommandAnswer::Kind::Rejected: break;
    }
    return text_answer(400, std::move(result.body));
  }

  ServerResponse asset(const std::string& path) const {
    auto found = resolve_asset(assets_, path);
    if (!found) return text_answer(404, "not found");
    return ServerResponse{200, content_type_for(found->path), {{"Cache-Control", "no-store"}}, std::move(found->bytes)};
  }

  CommandChannel& channel_;
  const AssetProvider& assets_;
  std::string token_;
  std::filesystem::path file_scope_;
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

  const auto kept = options.address_file.empty() ? std::nullopt : read_serve_address(options.address_file);
  const std::string token = kept ? kept->token : new_serve_token();
  BrowserTransport transport(channel, assets, token, options.file_scope);
  HttpServer server([&transport](ServerRequest& request) { return transport.handle(request); });

  // The last run's port when it is free, so a tab left open reconnects; else any free port.
  const int wanted = options.port != 0 ? options.port : kept && loopback_port_free(kept->port) ? kept->port : 0;
  const auto port = server.bind(wanted);
  if (!port) {
    std::fprintf(stderr, "talvo: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  transport.set_port(*port);
  if (!options.address_file.empty() && !save_serve_address(options.address_file, ServeAddress{token, *port})) {
    std::fprintf(stderr, "talvo: cannot keep the browser address in %s\n", options.address_file.c_str());
  }
  add_local_page_origin("http://127.0.0.1:" + std::to_string(*port));

  std::atomic<bool> serving_ended{false};
  std::thread stopper([&server, &serving_ended, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    if (!serving_ended) server.stop();
  });

  std::printf("http://127.0.0.1:%d/?token=%s\n", *port, token.c_str());
  std::fflush(stdout);
  server.run();
  serving_ended = true;
  // run() ends only through stop(); wake the waiter if it ended another way.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace talvo
