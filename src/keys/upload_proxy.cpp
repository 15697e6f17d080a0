#include "keys/upload_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <curl/curl.h>

#include "base/durable_file.hpp"

#include "platform/proxy_settings.hpp"
#include "platform/test_seams.hpp"
#include "platform/permissions.hpp"

namespace talvo {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }
};

struct ParsedTarget {
  std::unique_ptr<UrlHandle> url = std::make_unique<UrlHandle>();
  std::string scheme;
  std::string host;  // empty when the address has none
  bool has_user = false;
  bool has_password = false;
  bool other_port = false;
};

// Takes the address apart the way a browser would read it: outer blanks and inner tabs and
// line breaks are dropped, and a web scheme's authority may follow any run of slashes.
std::optional<ParsedTarget> parse_target(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  const auto colon = cleaned.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(cleaned[0]))) {
    return std::nullopt;
  }
  const bool scheme_ok = std::all_of(cleaned.begin(), cleaned.begin() + static_cast<long>(colon), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_ok) return std::nullopt;
  ParsedTarget target;
  target.scheme = lower_ascii(std::string_view(cleaned).substr(0, colon));
  std::string_view rest = std::string_view(cleaned).substr(colon + 1);
  if (is_special_scheme(target.scheme) && target.scheme != "file") {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    cleaned = target.scheme + "://" + std::string(rest);
  } else if (!rest.starts_with("//")) {
    return target;  // an address without an authority, such as mailto:
  }
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY;
  if (curl_url_set(target.url->handle, CURLUPART_URL, cleaned.c_str(), flags) != CURLUE_OK) return std::nullopt;
  unsigned host_flags = 0;
#ifdef CURLU_PUNYCODE
  host_flags |= CURLU_PUNYCODE;
#endif
  auto host = target.url->part(CURLUPART_HOST, host_flags);
  if (!host) host = target.url->part(CURLUPART_HOST);
  target.host = lower_ascii(host.value_or(""));
  target.has_user = target.url->part(CURLUPART_USER).has_value() && !target.url->part(CURLUPART_USER)->empty();
  target.has_password = target.url->part(CURLUPART_PASSWORD).has_value();
  if (const auto port = target.url->part(CURLUPART_PORT)) {
    const bool default_port =
        (target.scheme == "https" && *port == "443") || (target.scheme == "http" && *port == "80");
    if (default_port) {
      curl_url_set(target.url->handle, CURLUPART_PORT, nullptr, 0);
    } else {
      target.other_port = true;
    }
  }
  return target;
}

AppError refusal(std::string_view host) {
  return AppError::msg(std::string(host.empty() ? kThatAddress : host) + " is not a provider Talvo can send files to.");
}

AppError send_failure(std::string_view url, bool timed_out) {
  std::string text = "error sending request for url (" + std::string(without_query(url));
  if (timed_out) text += ", timed out";
  return AppError::msg(text + ")");
}

// Bytes of replies held in memory by every exchange under way.
std::atomic<std::uint64_t> replies_in_memory{0};

bool reserve_reply_memory(std::uint64_t bytes) {
  auto held = replies_in_memory.load();
  do {
    if (held + bytes > kUploadReplyMemoryBudget) return false;
  } while (!replies_in_memory.compare_exchange_weak(held, held + bytes));
  return true;
}

// An unlinked file only this process can reach; nothing is left behind if it ends.
int open_spill_file(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = (folder / "upload-reply-XXXXXX").string();
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(pattern.c_str());
  return named;
}

int write_all(int fd, std::string_view bytes) {
  std::uint64_t written = 0;
  while (!bytes.empty()) {
    std::size_t count = 0;
    if (const int error = write_some(fd, bytes, written, count)) return error;
    bytes.remove_prefix(count);
  }
  return 0;
}

// The reply as it arrives: the head is framed as soon as the final status and headers are in,
// and the body is appended behind it, so the body is held once. The provider's announced
// length is never trusted for room: the reply grows as bytes really come, up to the limit,
// and moves to a temporary file once it outgrows its share of memory.
struct Exchange {
  CURL* curl = nullptr;
  std::uint16_t status = 0;
  HeaderList headers;
  bool head_complete = false;
  bool framed = false;
  bool too_large = false;
  bool head_only = false;  // a HEAD request: the announced length describes no body
  std::size_t head_size = 0;
  std::string reply;
  std::uint64_t body_size = 0;
  std::uint64_t reserved = 0;  // of the process-wide memory budget
  ReplySpill spill_place;
  int spill = -1;
  std::uint64_t spilled = 0;
  std::uint64_t spill_taken = 0;  // of the spill budget
  bool spill_full = false;
  int spill_error = 0;
  BodyStream* body = nullptr;
  std::optional<AppError> body_failure;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    release_memory();
    if (spill >= 0) ::close(spill);
    spill_place.budget->give_back(spill_taken);
  }

  bool take_spill_room(std::uint64_t bytes) {
    if (!spill_place.budget->take(bytes)) return !(spill_full = true);
    spill_taken += bytes;
    return true;
  }

  // The file handed on as the answer keeps its share of the budget until the answer is gone.
  std::shared_ptr<FileBody> hand_over_spill() {
    SpillBudget* budget = spill_place.budget;
    return std::shared_ptr<FileBody>(new FileBody(std::exchange(spill, -1), spilled),
                                     [budget, taken = std::exchange(spill_taken, 0)](FileBody* file) {
                                       delete file;
                                       budget->give_back(taken);
                                     });
  }

  void release_memory() {
    replies_in_memory.fetch_sub(reserved);
    reserved = 0;
  }

  // Keeps the piece in memory while this reply and the budget allow, else in the file.
  bool keep(std::string_view piece) {
    if (spill < 0) {
      if (reply.size() + piece.size() <= kUploadReplyInMemory && reserve_reply_memory(piece.size())) {
        reserved += piece.size();
        reply.append(piece);
        return true;
      }
      if (!take_spill_room(reply.size())) return false;
      spill = open_spill_file(spill_place.folder);
      if (spill < 0) return !(spill_error = errno);
      if ((spill_error = write_all(spill, reply)) != 0) return false;
      spilled = reply.size();
      std::string().swap(reply);
      release_memory();
    }
    if (!take_spill_room(piece.size())) return false;
    if ((spill_error = write_all(spill, piece)) != 0) return false;
    spilled += piece.size();
    return true;
  }

  void frame() {
    framed = true;
    const std::string head = upload_reply_head(status, response_header_pairs(headers));
    head_size = 4 + head.size();
    std::string framed_head;
    append_framed_head(framed_head, head);
    // The head is small and always kept in memory first: a file starts with it.
    if (reserve_reply_memory(framed_head.size())) reserved += framed_head.size();
    reply = std::move(framed_head);
  }

  bool announces_too_much() const {
    if (head_only || status == 204 || status == 304) return false;
    curl_off_t announced = -1;
    return curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
           announced > static_cast<curl_off_t>(kUploadReplyLimit);
  }

  bool over_limit(std::uint64_t more) const { return body_size + more > kUploadReplyLimit; }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    try {
      static_cast<Exchange*>(user)->header_line(std::string_view(data, size * count));
    } catch (const std::exception&) {
      return 0;
    }
    return size * count;
  }

  void header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim reply's headers do not belong to the final one.
      headers.clear();
      head_complete = false;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        int code = 0;
        for (std::size_t i = space + 1;
             i < line.size() && i < space + 4 && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
          code = code * 10 + (line[i] - '0');
        }
        status = static_cast<std::uint16_t>(code);
      }
    } else if (line.empty()) {
      head_complete = status >= 200;
      // A reply announced past the limit is refused before any of its body comes in.
      if (head_complete && announces_too_much()) {
        too_large = true;
        throw std::length_error("reply too large");
      }
    } else if (const auto colon = line.find(':');
               colon != std::string_view::npos && line.front() != ' ' && line.front() != '\t') {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      headers.emplace_back(lower_ascii(line.substr(0, colon)), std::string(value));
    }
  }

  // No exception may cross the transfer's C frames: running out of memory ends the transfer.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    try {
      if (!self->framed) self->frame();
      if (self->over_limit(size * count)) {
        self->too_large = true;
        return 0;
      }
      self->body_size += size * count;
      if (!self->keep(std::string_view(data, size * count))) return 0;
    } catch (const std::exception&) {
      return 0;
    }
    return size * count;
  }

  // The request body straight from the page's stream; a stream that breaks off aborts the send.
  static size_t on_read(char* into, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    auto n = self->body->read(std::span<char>(into, size * count));
    if (!n) {
      self->body_failure = n.error();
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }
};

struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

std::once_flag curl_ready;

}  // namespace

bool upload_host_allowed(std::string_view host) {
  return !host.empty() && upload_host_admits("https://" + std::string(host) + "/");
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

std::filesystem::path upload_reply_folder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

Result<std::string> forward_upload(const UploadRequest& request, const UploadBody& body,
                                   std::chrono::milliseconds timeout) {
  auto reply = forward_upload_reply(request, body, ReplySpill{}, timeout);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->file) return std::move(reply->bytes);
  std::string whole(static_cast<std::size_t>(reply->file->size), '\0');
  for (std::size_t done = 0; done < whole.size();) {
    const auto n = ::pread(reply->file->fd, whole.data() + done, whole.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(AppError(IoFailure::from_errno(n < 0 ? errno : EIO)));
    done += static_cast<std::size_t>(n);
  }
  return whole;
}

bool SpillBudget::take(std::uint64_t bytes) {
  auto used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void SpillBudget::give_back(std::uint64_t bytes) { used_.fetch_sub(bytes); }

SpillBudget& SpillBudget::shared() {
  static SpillBudget budget(kUploadSpillBudget);
  return budget;
}

Result<UploadReply> forward_upload_reply(const UploadRequest& request, const UploadBody& body, const ReplySpill& spill,
                                         std::chrono::milliseconds timeout) {
  auto target = parse_target(request.url);
  if (!target) return std::unexpected(AppError::msg(std::string(kNotWebAddressText)));
  if (target->scheme != "https" || target->has_user || target->has_password || target->other_port ||
      target->host.empty() || !upload_host_allowed(target->host)) {
    return std::unexpected(refusal(target->host));
  }
  if (!is_token(request.method)) return std::unexpected(AppError::msg(std::string(kUnknownMethodText)));

  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle transfer;
  if (!transfer.curl) {
    return std::unexpected(AppError(HttpFailure{HttpFailure::Kind::Builder, 0, {}, std::nullopt, "curl init"}));
  }
  CURL* curl = transfer.curl;

  bool has_accept = false, has_type = false, has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (is_dropped_upload_header(name)) continue;
    const bool valid_value =
        std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
    // A request that cannot be built is never sent.
    if (!is_token(name) || !valid_value) return std::unexpected(send_failure(request.url, false));
    const std::string lower = lower_ascii(name);
    has_accept = has_accept || lower == "accept";
    has_type = has_type || lower == "content-type";
    has_expect = has_expect || lower == "expect";
    // "name;" is how the transfer sends a header whose value is empty.
    const std::string line = value.empty() ? lower + ";" : lower + ": " + value;
    transfer.headers = curl_slist_append(transfer.headers, line.c_str());
  }
  // The transfer would add these on its own; the provider gets only what the page asked for.
  if (!has_type) transfer.headers = curl_slist_append(transfer.headers, "Content-Type:");
  if (!has_expect) transfer.headers = curl_slist_append(transfer.headers, "Expect:");
  if (!has_accept) transfer.headers = curl_slist_append(transfer.headers, "Accept: */*");

  curl_url_set(target->url->handle, CURLUPART_FRAGMENT, nullptr, 0);
  curl_url_set(target->url->handle, CURLUPART_HOST, target->host.c_str(), 0);
  const std::string address = target->url->part(CURLUPART_URL).value_or(request.url);

  Exchange exchange;
  exchange.curl = curl;
  exchange.spill_place = spill;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_CURLU, target->url->handle);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  ProxySettings::system().apply(curl, address);
  seams::NetworkSeams seams_in_use;
  seams::apply_network(curl, seams_in_use);
  if (request.method == "HEAD") {
    exchange.head_only = true;
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (body.stream != nullptr) {
      // The body goes out as it arrives from the page, under its announced length.
      exchange.body = body.stream;
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Exchange::on_read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
      curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.stream_length));
    } else if (!body.bytes.empty() || request.method != "GET") {
      // The body is sent from where it lies; the transfer does not copy it.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.bytes.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  if (exchange.too_large) return std::unexpected(AppError::msg(std::string(kUploadReplyTooLargeText)));
  if (exchange.spill_full) return std::unexpected(AppError::msg(std::string(kUploadSpillFullText)));
  if (exchange.spill_error) return std::unexpected(AppError(IoFailure::from_errno(exchange.spill_error)));
  if (code != CURLE_OK) {
    if (!exchange.head_complete) return std::unexpected(send_failure(request.url, code == CURLE_OPERATION_TIMEDOUT));
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(AppError(HttpFailure{
        HttpFailure::Kind::Body, 0, {}, std::string(without_query(request.url)), std::string(without_query(detail))}));
  }
  if (!exchange.framed) exchange.frame();
  UploadReply answer;
  if (exchange.spill >= 0) {
    // Readers that read from the descriptor's own position start at the frame's first byte.
    if (::lseek(exchange.spill, 0, SEEK_SET) != 0) return std::unexpected(AppError(IoFailure::from_errno(errno)));
    answer.file = exchange.hand_over_spill();
  } else {
    answer.bytes = std::move(exchange.reply);
  }
  return answer;
}

Outcome cmd_provider_upload(CommandContext& context) {
  auto request = read_upload_header(context.call);
  if (!request) return reject(request.error());
  const auto* raw = std::get_if<RawBody>(&context.call.payload);
  std::string storage;
  UploadBody body;
  if (raw != nullptr && raw->stream != nullptr && raw->stream->length()) {
    body.stream = raw->stream.get();
    body.stream_length = *raw->stream->length();
  } else {
    // A body of unknown length is gathered first, so the provider still gets its length.
    auto gathered = for_each_body_piece(context.call.payload, [&storage](std::string_view piece) -> Result<void> {
      storage.append(piece);
      return {};
    });
    if (!gathered) return reject(gathered.error());
    body.bytes = storage;
  }
  auto reply = forward_upload_reply(*request, body);
  if (!reply) return reject(reply.error());
  if (reply->file) return Reply::file_bytes(std::move(reply->file));
  return Reply::bytes(std::move(reply->bytes));
}

}  // namespace talvo
