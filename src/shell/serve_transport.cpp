#include "shell/serve_transport.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json_text.hpp"
#include "base/hex_text.hpp"
#include "shell/app_scheme.hpp"
#include "shell/file_scope.hpp"
#include "shell/http_server.hpp"
#include "shell/serve_address.hpp"
#include "shell/shared_assets.hpp"
#include "shell/shell_services.hpp"

namespace talvo {

namespace {

constexpr const char* kTokenHeader = "x-talvo-token";
// Where a page asks, without its token, whether this is still its program (see alive()).
constexpr std::string_view kAlivePath = "/__talvo_alive__";
// Where a page that has seen the proof trades its token for the run's ticket.
constexpr std::string_view kSessionPath = "/__talvo_session__";
// Where a page says which runs it carries out, and learns those of every live page (PageRuns).
constexpr std::string_view kRunsPath = "/__talvo_runs__";
// What a page may say there: run ids of a few dozen URL-safe characters, a few hundred at once.
constexpr std::size_t kRunsBodyLimit = 64 * 1024;
constexpr std::size_t kRunsPerPage = 256;
constexpr std::size_t kRunIdLength = 64;
// Named arguments are small; only the commands that take large bodies read them as a stream.
constexpr std::size_t kJsonBodyLimit = 16 * 1024 * 1024;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// HMAC-SHA-256 of the message under the key.
std::string keyed_hash(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size))
    std::abort();
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string hex_of(const std::string& bytes) {
  return hex_text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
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

enum class Coding { Identity, Brotli, Gzip };

// The coding the browser accepts that answers best: brotli, then gzip, else none. A coding
// listed with a zero weight is refused; "*" stands for every coding not listed.
Coding accepted_coding(std::string_view accept_encoding) {
  std::optional<bool> brotli, gzip, any;
  for (std::string_view rest = accept_encoding; !rest.empty();) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto semicolon = item.find(';');
    std::string name = lower(std::string(item.substr(0, semicolon)));
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    bool wanted = true;
    if (semicolon != std::string_view::npos) {
      std::string params = lower(std::string(item.substr(semicolon + 1)));
      params.erase(std::remove_if(params.begin(), params.end(), [](char c) { return c == ' ' || c == '\t'; }),
                   params.end());
      if (params.starts_with("q=")) wanted = params.find_first_of("123456789", 2) != std::string::npos;
    }
    if (name == "br") brotli = wanted;
    if (name == "gzip" || name == "x-gzip") gzip = wanted;
    if (name == "*") any = wanted;
  }
  if (brotli.value_or(any.value_or(false))) return Coding::Brotli;
  if (gzip.value_or(any.value_or(false))) return Coding::Gzip;
  return Coding::Identity;
}

// Text, scripts, styles and WebAssembly shrink; pictures, sound and fonts are compressed already.
bool compressible(std::string_view content_type) {
  return content_type.starts_with("text/") || content_type == "application/json" ||
         content_type == "application/wasm" || content_type == "image/svg+xml";
}

std::optional<std::string> brotli_bytes(const std::string& raw) {
  // A middle quality: the embedded files come compressed already, this is only for the others.
  constexpr int kQuality = 5;
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 1024, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> gzip_bytes(const std::string& raw) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// Compressed answers of content-hashed files, made once: their bytes never change under their
// name, and compressing the 32 MB editor core for each browser start would cost seconds.
class EncodedAssets {
 public:
  std::shared_ptr<const std::string> get(const std::string& path, Coding coding, const std::string& raw) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto& slot = entries_[{path, coding}];
      if (!slot) slot = std::make_shared<Entry>();
      entry = slot;
    }
    // Requests for the same file wait for the one compressing it.
    std::call_once(entry->once, [&] {
      auto bytes = coding == Coding::Brotli ? brotli_bytes(raw) : gzip_bytes(raw);
      if (bytes) entry->bytes = std::make_shared<const std::string>(std::move(*bytes));
    });
    return entry->bytes;
  }

 private:
  struct Entry {
    std::once_flag once;
    std::shared_ptr<const std::string> bytes;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, Coding>, std::shared_ptr<Entry>> entries_;
};

// Compressed answers of files that may change under their name: above all the start page, which
// answers every address that names no file. Made once per version of the file, and kept beside
// the bytes they were made from, so a live update's new page is compressed anew. Only files that
// exist keep a slot.
class EncodedFiles {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  Bytes get(const std::string& path, Coding coding, const Bytes& raw) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto& slot = entries_[{path, coding}];
      if (!slot) slot = std::make_shared<Entry>();
      entry = slot;
    }
    // Requests for the same file wait for the one compressing it.
    std::lock_guard lock(entry->mutex);
    if (entry->raw && *entry->raw == *raw) return entry->bytes;
    auto bytes = coding == Coding::Brotli ? brotli_bytes(*raw) : gzip_bytes(*raw);
    if (!bytes) return nullptr;
    entry->raw = raw;
    entry->bytes = std::make_shared<const std::string>(std::move(*bytes));
    return entry->bytes;
  }

 private:
  struct Entry {
    std::mutex mutex;
    Bytes raw;
    Bytes bytes;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, Coding>, std::shared_ptr<Entry>> entries_;
};

// One unmasked, final WebSocket text frame.
std::string text_frame(std::string_view text) {
  std::string frame(1, static_cast<char>(0x81));
  const std::uint64_t size = text.size();
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size <= 0xffff) {
    frame += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  frame += text;
  return frame;
}

// How long the runs of a page whose proof socket this program let go stand for it: long enough
// for the page to open another and prove itself on it, however busy the machine. A build with
// the test seams takes TALVO_TEST_PAGE_GRACE_MS (milliseconds) from the environment instead.
std::chrono::milliseconds page_grace() {
#ifdef TALVO_TEST_SEAMS
  if (const char* value = std::getenv("TALVO_TEST_PAGE_GRACE_MS"); value && *value) {
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return std::chrono::seconds(60);
}

// The runs each live page of this program carries out, so that every tab shows a run another
// tab carries out as running (and offers no second one), and sees it end. A page is known by an
// id of its own, named with the proof socket it holds open, and goes with its runs when it closes
// that socket (the tab was closed, reloaded or crashed). A socket this program let go (one whose
// client took nothing for too long, say) leaves the page's runs standing for a grace time, so the
// page can prove itself again on a new socket before any other tab reads them as cut off. A page
// that has said its runs hears of every change on its socket, as "runs <version> <id>…".
class PageRuns {
 public:
  using Runs = std::set<std::string>;
  using Clock = std::chrono::steady_clock;

  explicit PageRuns(Clock::duration grace) : grace_(grace), sweeper_([this] { sweep(); }) {}
  ~PageRuns() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    sweeper_.join();
  }
  PageRuns(const PageRuns&) = delete;
  PageRuns& operator=(const PageRuns&) = delete;

  // The page's proof socket is open; it takes the place of any earlier socket of the page.
  void open(const std::string& page, std::shared_ptr<HeldLine> line) {
    std::lock_guard lock(mutex_);
    auto& entry = pages_[page];
    entry.line = std::move(line);
    entry.gone_until.reset();
    // It hears news once it has said its runs again: on a new socket the proof comes first.
    entry.told = false;
  }

  // A socket of the page has ended, its client gone or not (HeldLine::on_end).
  void ended(const std::string& page, const HeldLine* line, bool client_left) {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(page);
    if (found == pages_.end() || found->second.line.get() != line) return;
    if (client_left) {
      pages_.erase(found);
      changed(false);
      return;
    }
    found->second.line = nullptr;
    found->second.told = false;
    found->second.gone_until = Clock::now() + grace_;
    wake_.notify_all();
  }

  // The page carries out these runs now: answers the version and the runs of every live page, or
  // nothing when the page is not known (it has not opened a socket, or it has gone). `news`: the
  // page has stored something of its runs that the others should read, so they hear of it even
  // when the runs are the same.
  std::optional<std::pair<std::uint64_t, Runs>> declare(const std::string& page, Runs runs, bool news) {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(page);
    if (found == pages_.end()) return std::nullopt;
    found->second.runs = std::move(runs);
    found->second.told = found->second.line != nullptr;
    changed(news);
    return std::pair{version_, shown_};
  }

 private:
  struct Page {
    std::shared_ptr<HeldLine> line;  // none while the page is between sockets
    Runs runs;
    bool told = false;
    std::optional<Clock::time_point> gone_until;
  };

  void changed(bool news) {
    Runs all;
    for (const auto& [id, page] : pages_) all.insert(page.runs.begin(), page.runs.end());
    if (all == shown_ && !news) return;
    shown_ = std::move(all);
    ++version_;
    std::string message = "runs " + std::to_string(version_);
    for (const auto& run : shown_) message += " " + run;
    const std::string frame = text_frame(message);
    for (const auto& [id, page] : pages_) {
      if (page.told && page.line) page.line->send(frame);
    }
  }

  // Pages that did not come back within their grace go, and their runs with them.
  void sweep() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      const auto gone = std::erase_if(pages_, [&](const auto& entry) {
        const auto& until = entry.second.gone_until;
        if (until && *until > now) next = std::min(next, *until);
        return until && *until <= now;
      });
      if (gone > 0) changed(false);
      if (next == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  const Clock::duration grace_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Page> pages_;
  Runs shown_;
  std::uint64_t version_ = 0;
  std::thread sweeper_;  // last: it starts once everything it reads is there
};

bool well_formed_run_id(const std::string& id) {
  if (id.empty() || id.size() > kRunIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
  });
}

// A nonce or a page id: hex, long enough that nobody guesses it, short enough to keep.
bool well_formed_nonce(std::string_view text) {
  return text.size() >= 32 && text.size() <= 128 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

class BrowserTransport {
 public:
  BrowserTransport(CommandChannel& channel, const AssetProvider& assets, std::filesystem::path file_scope)
      : channel_(channel), assets_(assets), file_scope_(std::move(file_scope)) {}

  ServerResponse handle(ServerRequest& req) {
    ServerResponse response = route(req);
    // The page's first address carries the token: no request of the page may name it to anyone.
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
  }

  // Set once the port is bound, before the first request.
  void set_address(ServeSecrets secrets, int port) {
    secrets_ = std::move(secrets);
    port_ = port;
  }

  // Where the page lives: this run's own host name and port.
  std::string origin() const { return "http://" + authority(); }

 private:
  // What the page checks before it sends anything secret to this address, for a nonce of its
  // own: keyed hashes of the nonce and this port under the printed token and under the ticket,
  // which only the program holding them on this port can give. The answer stays open while the
  // program runs, so its end tells the page at once that the program is gone and the address may
  // be in other hands.
  std::optional<std::string> alive_message(std::string_view nonce) const {
    if (!well_formed_nonce(nonce)) return std::nullopt;
    const std::string proven = "talvo-alive " + std::to_string(port_) + " " + std::string(nonce);
    return hex_of(keyed_hash(secrets_.launch, proven)) + " " + hex_of(keyed_hash(secrets_.ticket, proven));
  }

  // Whether the page that opens a proof socket holds this run's printed token or its ticket: a
  // keyed hash of its page id and the socket's nonce under either. It shows the secret without
  // sending it, so the page may send it before the program has proven itself.
  bool claims_page(std::string_view claim, std::string_view page, std::string_view nonce) const {
    const std::string message = "talvo-page " + std::string(page) + " " + std::string(nonce);
    const std::string given(claim);
    const bool launch = same_secret(given, hex_of(keyed_hash(secrets_.launch, message)));
    const bool ticket = same_secret(given, hex_of(keyed_hash(secrets_.ticket, message)));
    return launch || ticket;
  }

  // The printed token and the run's ticket open the program.
  bool accepted(const std::string& credential) const {
    // Both compared whatever the first gives, so the time says nothing of which one matched.
    const bool launch = same_secret(credential, secrets_.launch);
    const bool ticket = same_secret(credential, secrets_.ticket);
    return launch || ticket;
  }

  // Every check that needs only the head runs before any of the body is read.
  ServerResponse route(ServerRequest& req) {
    if (!trusted_host(req) || !trusted_origin(req)) return text_answer(403, "forbidden");
    if (req.path.starts_with(kFilePathPrefix)) return stored_file(req);
    const std::string path = percent_decode_lenient(req.path);
    if (req.method == "POST" && path.starts_with("/ipc/")) {
      const std::string name = path.substr(5);
      if (name.empty() || name.find('/') != std::string::npos) return text_answer(404, "not found");
      return command(req, name);
    }
    if (req.method == "GET" && path == kAlivePath) return alive(req);
    if (req.method == "GET" && path == kSessionPath) return session(req);
    if (req.method == "POST" && path == kRunsPath) return declare_runs(req);
    if (req.method == "GET" || req.method == "HEAD") return asset(path, req.header("accept-encoding").value_or(""));
    return text_answer(404, "not found");
  }

  // The page's question whether this is still its program: `nonce`, fresh for the socket;
  // `page`, the page's own id for as long as it lives; `claim`, what shows that the page holds
  // this run's secret (claims_page).
  ServerResponse alive(const ServerRequest& req) {
    std::string_view nonce, page_id, claim;
    for (std::string_view rest = req.query; !rest.empty();) {
      const auto end = rest.find('&');
      const std::string_view pair = rest.substr(0, end);
      if (pair.starts_with("nonce=")) nonce = pair.substr(6);
      if (pair.starts_with("page=")) page_id = pair.substr(5);
      if (pair.starts_with("claim=")) claim = pair.substr(6);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    // A WebSocket, so the open answer is no request in flight to the page (nor to tools that
    // wait for the page's requests to settle); its one message is the proof.
    const auto key = req.header("sec-websocket-key");
    const auto decoded_key = key ? decode_base64_canonical(*key) : std::nullopt;
    if (lower(req.header("upgrade").value_or("")) != "websocket" || !decoded_key || decoded_key->size() != 16 ||
        req.header("sec-websocket-version").value_or("") != "13")
      return text_answer(400, "bad request");
    auto proof = alive_message(nonce);
    if (!proof || !well_formed_nonce(page_id)) return text_answer(400, "bad request");
    // Only a page of this run holds a socket open: one that shows no secret is no page of it.
    if (!claims_page(claim, page_id, nonce)) return text_answer(403, "forbidden");
    const std::string accept_input = *key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(accept_input.data(), accept_input.size(), digest, &size, EVP_sha1(), nullptr))
      return text_answer(500, "internal error");
    // The socket stands for its page among the live ones until it closes.
    const std::string page(page_id);
    auto line = std::make_shared<HeldLine>();
    page_runs_.open(page, line);
    line->on_end([this, page, held = line.get()](bool client_left) { page_runs_.ended(page, held, client_left); });
    ServerResponse answer{
        101,
        {},
        {{"Upgrade", "websocket"},
         {"Connection", "Upgrade"},
         {"Sec-WebSocket-Accept", encode_base64(std::string_view(reinterpret_cast<char*>(digest), size))}},
        text_frame(*proof)};
    answer.held = true;
    answer.line = std::move(line);
    // No stranger's connection ever takes the place of a page's socket.
    answer.sender_proven = true;
    return answer;
  }

  // For a page that holds the printed token or the ticket, and has seen the proof: the run's
  // ticket, which it keeps for reloads. It dies with this run.
  ServerResponse session(const ServerRequest& req) const {
    if (!accepted(req.header(kTokenHeader).value_or(""))) return text_answer(403, "forbidden");
    return ServerResponse{200,
                          "application/json",
                          {{"Cache-Control", "no-store"}},
                          std::string(R"({"ticket":")") + secrets_.ticket + R"("})"};
  }

  // A page names the runs it carries out now, by the id it opened its proof socket with: {"page",
  // "runs", "news"?}. Answers {"version", "runs"} of every live page; later changes come on the
  // socket.
  ServerResponse declare_runs(ServerRequest& req) {
    if (!accepted(req.header(kTokenHeader).value_or(""))) return text_answer(403, "forbidden");
    if (req.content_length > kRunsBodyLimit) return text_answer(413, "payload too large");
    const auto body = req.read_body(kRunsBodyLimit);
    if (!body) return text_answer(400, "the request body ended early");
    const auto json = nlohmann::json::parse(*body, nullptr, false);
    const auto page = json.is_object() ? json.find("page") : json.end();
    const auto runs = json.is_object() ? json.find("runs") : json.end();
    const auto news = json.is_object() ? json.find("news") : json.end();
    if (!json.is_object() || page == json.end() || !page->is_string() || runs == json.end() || !runs->is_array() ||
        runs->size() > kRunsPerPage || (news != json.end() && !news->is_boolean()))
      return text_answer(400, "bad request");
    PageRuns::Runs held;
    for (const auto& run : *runs) {
      if (!run.is_string() || !well_formed_run_id(run.get<std::string>())) return text_answer(400, "bad request");
      held.insert(run.get<std::string>());
    }
    // A page that has gone meanwhile: it proves itself again and says its runs anew.
    const auto all =
        page_runs_.declare(page->get<std::string>(), std::move(held), news != json.end() && news->get<bool>());
    if (!all) return text_answer(404, "not found");
    const nlohmann::json answer{{"version", all->first}, {"runs", all->second}};
    return ServerResponse{200, "application/json", {{"Cache-Control", "no-store"}}, answer.dump()};
  }

  // The one name this program answers to: the run's host name with its port. No other address
  // reaches the page, so nothing left in a browser for any other (an earlier run's, 127.0.0.1 or
  // localhost on this port) meets it.
  std::string authority() const { return secrets_.host + ":" + std::to_string(port_); }

  bool trusted_host(const ServerRequest& req) const { return lower(req.header("host").value_or("")) == authority(); }

  // Requests from pages of other origins are refused; a request without Origin is one the
  // browser made for the page itself, or a test client holding the token.
  bool trusted_origin(const ServerRequest& req) const {
    const auto origin = req.header("origin");
    return !origin || lower(*origin) == this->origin();
  }

  bool names_this_origin(std::string_view url) const {
    const std::string origin = this->origin();
    const std::string given = lower(std::string(url.substr(0, origin.size() + 1)));
    return given == origin || given == origin + "/";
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
    if (!accepted(token_of(req))) return text_answer(403, "forbidden");
    if (auto referer = req.header("referer"); referer && !names_this_origin(*referer))
      return text_answer(403, "forbidden");
    const auto native_path = percent_decode_strict(std::string_view(req.path).substr(kFilePathPrefix.size()));
    if (!native_path || file_scope_.empty()) return text_answer(404, "not found");
    auto opened = open_in_scope(file_scope_, *native_path);
    // Every refusal looks the same, so the page learns nothing of files outside the folder.
    if (!opened) return text_answer(404, "not found");
    const std::string type = stored_file_content_type(opened->path.string());
    const std::uint64_t size = opened->size;
    ServerResponse response{200,
                            type,
                            {{"Content-Security-Policy", std::string(kStoredFilePolicy)},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Cache-Control", "no-store"}},
                            {}};
    response.file = std::make_shared<FileBody>(opened->release(), size);
    return response;
  }

  ServerResponse command(ServerRequest& req, const std::string& name) {
    if (!accepted(req.header(kTokenHeader).value_or(""))) return text_answer(403, "forbidden");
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
    const CallOrigin origin{"main", this->origin()};
    if (!channel_.route(
            std::move(call), [answer](CommandAnswer a) { answer->set_value(std::move(a)); }, origin)) {
      return text_answer(404, command_not_found_text(name));
    }
    CommandAnswer result = future.get();
    // A command may answer before it has read its whole body (a refused project, say): the page
    // that sent it still gets that answer rather than a broken connection.
    if (streamed) req.discard_body();
    switch (result.kind) {
      case CommandAnswer::Kind::Json:
        return ServerResponse{200, "application/json", {}, std::move(result.body)};
      case CommandAnswer::Kind::Bytes: {
        ServerResponse bytes{200, "application/octet-stream", {}, std::move(result.body)};
        bytes.file = std::move(result.file);
        return bytes;
      }
      case CommandAnswer::Kind::Rejected:
        break;
    }
    ServerResponse refused = text_answer(400, std::move(result.body));
    refused.headers = {{std::string(kRejectionCodeHeader), std::move(result.code)}};
    return refused;
  }

  // Content-hashed files may be kept for good; the rest is fetched anew. Text and WebAssembly go
  // compressed when the browser accepts it: the embedded files as they are kept, others
  // compressed here (once, for a hashed file).
  ServerResponse asset(const std::string& path, std::string_view accept_encoding) {
    using Bytes = std::shared_ptr<const std::string>;
    const Coding wanted = accepted_coding(accept_encoding);
    const auto answer = [&](std::string_view served_path, Bytes body, std::string_view encoding) {
      const bool itself = served_path == path;
      ServerResponse response{200,
                              content_type_for(served_path),
                              {{"Cache-Control", std::string(itself ? asset_cache_control(path) : kNoCaching)}},
                              {}};
      response.shared_body = std::move(body);
      if (compressible(response.content_type)) response.headers.emplace_back("Vary", "Accept-Encoding");
      if (!encoding.empty()) response.headers.emplace_back("Content-Encoding", std::string(encoding));
      return response;
    };
    const auto owned = [](std::optional<std::string> bytes) -> Bytes {
      return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
    };
    // A hashed path names a file, which is served only as itself, and never changes under it.
    const bool hashed = is_content_hashed(path);
    if (wanted == Coding::Brotli && !is_page_path(path) && compressible(content_type_for(path))) {
      const Bytes kept =
          hashed ? shared_.get(path, true, [&] { return assets_.get_brotli(path); }) : owned(assets_.get_brotli(path));
      if (kept) return answer(path, kept, "br");
    }
    // A page path (every address that names no file comes here) goes as the provider keeps its
    // page compressed, when it does: nothing to decompress or compress for each such request.
    if (wanted == Coding::Brotli && is_page_path(path)) {
      for (const auto& candidate : asset_candidates(path)) {
        auto kept = assets_.get_brotli(candidate);
        if (!kept) continue;
        if (compressible(content_type_for(candidate))) return answer(candidate, owned(std::move(kept)), "br");
        break;
      }
    }
    std::string served = path;
    Bytes bytes;
    if (hashed) {
      bytes = shared_.get(path, false, [&] { return assets_.get(path); });
    } else if (auto found = resolve_asset(assets_, path)) {
      served = std::move(found->path);
      bytes = owned(std::move(found->bytes));
    }
    if (!bytes) return text_answer(404, "not found");
    const Coding coding = compressible(content_type_for(served)) ? wanted : Coding::Identity;
    if (coding == Coding::Identity) return answer(served, bytes, "");
    Bytes encoded;
    if (served == path && hashed) {
      encoded = encoded_.get(path, coding, *bytes);
    } else {
      encoded = encoded_files_.get(served, coding, bytes);
    }
    if (!encoded) return answer(served, bytes, "");
    return answer(served, encoded, coding == Coding::Brotli ? "br" : "gzip");
  }

  CommandChannel& channel_;
  const AssetProvider& assets_;
  ServeSecrets secrets_;
  std::filesystem::path file_scope_;
  EncodedAssets encoded_;
  EncodedFiles encoded_files_;
  SharedAssets shared_;
  PageRuns page_runs_{page_grace()};
  int port_ = 0;
};

}  // namespace

ServeSecrets ServeSecrets::draw() {
  unsigned char ticket[32];
  if (RAND_bytes(ticket, sizeof ticket) != 1) std::abort();
  return ServeSecrets{new_serve_host(), new_serve_token(), hex_text(ticket, sizeof ticket)};
}

std::string new_serve_host() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  // Lower-case base32, as a browser writes a host name: 128 bits give 26 letters and digits.
  static const char* alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string name;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      name += alphabet[(acc >> bits) & 31];
    }
  }
  if (bits > 0) name += alphabet[(acc << (5 - bits)) & 31];
  return name + ".localhost";
}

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

  if (!options.data_folder.empty()) remove_old_serve_records(options.data_folder);
  const auto sockets = options.port != 0
                           ? bind_exact_port(options.port)
                           : bind_fresh_port([&](int port) { return options.other_ports.contains(port); });
  BrowserTransport transport(channel, assets, options.file_scope);
  HttpServer server([&transport](ServerRequest& request) { return transport.handle(request); });
  if (!sockets) {
    if (options.port != 0) {
      std::fprintf(stderr, "talvo: cannot listen on 127.0.0.1:%d and ::1:%d; another program holds one of them\n",
                   options.port, options.port);
    } else {
      std::fprintf(stderr, "talvo: found no free port on 127.0.0.1\n");
    }
    return 1;
  }
  // Each socket that cannot listen is closed by listen_on; the process ends either way.
  if (!server.listen_on(sockets->loopback4) || (sockets->has_loopback6() && !server.listen_on(sockets->loopback6))) {
    std::fprintf(stderr, "talvo: cannot listen on 127.0.0.1:%d\n", sockets->port);
    return 1;
  }
  const int port = sockets->port;
  ServeSecrets secrets = ServeSecrets::draw();
  const std::string token = secrets.launch;
  transport.set_address(std::move(secrets), port);
  add_local_page_origin(transport.origin());

  std::atomic<bool> serving_ended{false};
  std::thread stopper([&server, &serving_ended, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    if (!serving_ended) server.stop();
  });

  std::printf("%s/?token=%s\n", transport.origin().c_str(), token.c_str());
  std::fflush(stdout);
  server.run();
  serving_ended = true;
  // run() ends only through stop(); wake the waiter if it ended another way.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace talvo
