/*
 * Serves stored video and audio over loopback HTTP, whole or one byte range at a time. A request
 * passes through answer, which compares the first path segment with the secret, then
 * answer_with_secret, which checks the method, the shape of the path and the file's real place
 * before it reads the range header. start must succeed before base gives a usable address, because
 * the port is known only after binding. The base handed to the page lives apart from the server,
 * in one mutex-guarded string that set_media_base fills and cmd_media_base reports.
 */
#include "shell/media_server.hpp"

#include <openssl/rand.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "artifacts/artifact_store.hpp"
#include "base/hex_text.hpp"
#include "shell/app_scheme.hpp"
#include "shell/file_scope.hpp"

namespace talvo {

namespace {

// A player that is paused keeps its answer open for as long as it stays paused.
HttpLimits media_limits() {
  HttpLimits limits;
  limits.workers = 4;
  limits.connections = 64;
  // Clients of a loopback server are all on this machine, so the limit per peer equals the total
  // instead of cutting one player short.
  limits.connections_per_peer = 64;
  limits.answer_seconds = 6 * 3600;
  limits.answer_bytes_per_second = 64 * 1024;
  limits.close_refused_when_crowded = true;
  return limits;
}

// Constant-time, so the secret cannot be guessed byte by byte from timings.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// At most 19 digits are taken: the largest such number, just under 10^19, still fits in 64 bits.
// Signs, spaces and trailing characters fail, because the parse must end exactly at the end of the
// text.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<16 lower-case hex digits>.<extension>", as stored artifacts are named.
bool is_stored_name(std::string_view name) {
  // The first dot must be at index 16, which also guarantees that substr(17) below is within the
  // name, if only as an empty extension.
  const auto dot = name.find('.');
  if (dot != 16) return false;
  for (const char c : name.substr(0, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view extension = name.substr(17);
  return !extension.empty() && clean_extension(extension) == extension;
}

bool is_media_type(std::string_view type) { return type.starts_with("video/") || type.starts_with("audio/"); }

std::string new_media_secret() {
  unsigned char bytes[32];
  // Without random bytes there would be no secret to guard the files, so the program ends rather
  // than serve with a predictable one.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  return hex_text(bytes, sizeof bytes);
}

struct SharedBase {
  std::mutex mutex;
  std::string base;
};

// Built on first use, which C++ makes thread-safe, so callers need no set-up order.
SharedBase& shared_base() {
  static SharedBase shared;
  return shared;
}

}  // namespace

// Splits the header at its first dash and clamps the result to the file. With a size of 1000,
// "bytes=200-299" gives 200..299, "bytes=900-5000" gives 900..999 and "bytes=1000-" is
// unsatisfiable. Text that does not parse falls back to the whole file, not to an error.
RangeAnswer parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view spec = *header;
  if (!spec.starts_with("bytes=")) return {};
  spec.remove_prefix(6);
  // One range only; a list is answered whole, which a client must accept.
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  const RangeAnswer unsatisfiable{RangeAsk::Unsatisfiable, {}};
  if (from.empty()) {
    // The last N bytes.
    const auto count = whole_number(to);
    if (!count) return {};
    if (*count == 0 || size == 0) return unsatisfiable;
    // The min keeps the subtraction from wrapping: the last 500 bytes of a 200-byte file become
    // 0..199.
    return {RangeAsk::Part, {size - std::min(*count, size), size - 1}};
  }
  const auto first = whole_number(from);
  if (!first) return {};
  // An empty file has no last byte, and size - 1 would wrap; the check of first against size below
  // then refuses any start.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = whole_number(to);
    if (!given || *given < *first) return {};
    last = std::min(*given, last);
  }
  if (*first >= size) return unsatisfiable;
  return {RangeAsk::Part, {*first, last}};
}

// Empty segments are kept when splitting, so "artifacts//name" has three parts and matches neither
// layout. The path is rebuilt from the checked parts instead of being taken over as text.
std::optional<std::filesystem::path> media_artifact_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const bool shared_folder = parts.size() == 2 && parts[0] == "artifacts";
  const bool project_folder =
      parts.size() == 4 && parts[0] == "projects" && is_project_id(parts[1]) && parts[2] == "artifacts";
  if (!shared_folder && !project_folder) return std::nullopt;
  if (!is_stored_name(parts.back()) || !is_media_type(stored_file_content_type(parts.back()))) return std::nullopt;
  std::filesystem::path relative;
  for (const auto part : parts) relative /= std::string(part);
  return relative;
}

MediaServer::MediaServer(std::filesystem::path data_dir, std::string page_origin)
    : data_dir_(std::move(data_dir)), page_origin_(std::move(page_origin)), secret_(new_media_secret()) {}

MediaServer::~MediaServer() {
  // Stopping comes first so that run can return and the join can finish; destroying a thread that
  // is still joinable would end the program.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool MediaServer::start() {
  // The handler captures this, so the object must stay at its address while the server exists.
  server_ = std::make_unique<HttpServer>([this](ServerRequest& request) { return answer(request); }, media_limits());
  // Port 0 lets the system pick a free port, which is kept for base.
  const auto port = server_->bind(0);
  if (!port) {
    server_.reset();
    return false;
  }
  port_ = *port;
  thread_ = std::thread([this] { server_->run(); });
  return true;
}

std::string MediaServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + secret_ + "/"; }

// Reads only members set in the constructor, so requests answered at the same time need no lock.
ServerResponse MediaServer::answer(const ServerRequest& request) const {
  // Whatever does not carry this run's secret learns nothing, not even which methods there are.
  std::string_view path = request.path;
  if (!path.starts_with('/')) return refusal(404, "not found");
  path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !same_secret(path.substr(0, slash), secret_)) return refusal(404, "not found");
  ServerResponse response = answer_with_secret(request, path.substr(slash + 1));
  // The player's connections keep their places however many strangers knock.
  response.sender_proven = true;
  return response;
}

ServerResponse MediaServer::answer_with_secret(const ServerRequest& request, std::string_view path) const {
  if (request.method != "GET" && request.method != "HEAD") {
    ServerResponse refused = refusal(405, "method not allowed");
    refused.headers.emplace_back("Allow", "GET, HEAD");
    return refused;
  }
  const auto relative = media_artifact_path(path);
  if (!relative) return refusal(404, "not found");
  const auto full = data_dir_ / *relative;
  // Opened only when it really is a regular file in that artifact folder, links resolved, and
  // that folder really is in the data folder: a project folder linked to a place outside serves
  // nothing.
  auto opened = open_in_scope(full.parent_path(), full.string());
  // The second check uses the resolved path from the first, not the requested one, so a link in a
  // parent folder is seen too.
  if (!opened || !open_in_scope(data_dir_, opened->path.string())) return refusal(404, "not found");
  const std::uint64_t size = opened->size;

  ServerResponse response{200,
                          stored_file_content_type(relative->filename().string()),
                          {{"Accept-Ranges", "bytes"},
                           {"Access-Control-Allow-Origin", page_origin_},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Content-Security-Policy", std::string(kStoredFilePolicy)},
                           {"Cache-Control", "no-store"}},
                          {}};
  // Without validators of ours, a conditional range can never match: the whole file goes.
  const auto asked = request.header("if-range") ? RangeAnswer{} : parse_byte_range(request.header("range"), size);
  switch (asked.ask) {
    case RangeAsk::Unsatisfiable:
      response.status = 416;
      response.content_type = "text/plain; charset=utf-8";
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return response;
    case RangeAsk::Part: {
      // Both ends are inclusive, hence the extra one: 0..499 is 500 bytes.
      const std::uint64_t length = asked.range.last - asked.range.first + 1;
      response.status = 206;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(asked.range.first) + "-" +
                                                         std::to_string(asked.range.last) + "/" + std::to_string(size));
      // The body takes over the file already opened and checked, rather than opening the path a
      // second time.
      response.file = std::make_shared<FileBody>(opened->release(), length, asked.range.first);
      return response;
    }
    case RangeAsk::Whole:
      response.file = std::make_shared<FileBody>(opened->release(), size);
      return response;
  }
  return response;
}

void set_media_base(std::string base) {
  auto& shared = shared_base();
  std::lock_guard lock(shared.mutex);
  shared.base = std::move(base);
}

std::string media_base() {
  auto& shared = shared_base();
  std::lock_guard lock(shared.mutex);
  // The copy is made while the lock is held, so a later set_media_base cannot change what the
  // caller reads.
  return shared.base;
}

Outcome cmd_media_base(CommandContext&) {
  const std::string base = media_base();
  OrderedJson answer;
  answer["base"] = base.empty() ? OrderedJson() : OrderedJson(base);
  return Reply::json(answer);
}

}  // namespace talvo
