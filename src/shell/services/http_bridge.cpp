/*
 * Carries HTTPS requests for the page through libcurl and hands the answers back in pieces. A
 * request goes through create, which validates it and returns a handle, then send, which starts a
 * detached thread and waits for the response head, then read_body until it reports the end. That
 * thread runs one curl transfer per redirect hop and checks each address before fetching it. It
 * shares a Transfer with the page's calls, guarded by the transfer's mutex and one condition
 * variable. The map of handles has its own mutex, which is taken before a transfer's and not while
 * holding one.
 */
#include "shell/services/http_bridge.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <thread>

#include <curl/curl.h>

#include "base/ascii_text.hpp"
#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/hex_text.hpp"
#include "platform/http_client.hpp"
#include "platform/proxy_settings.hpp"
#include "platform/test_seams.hpp"

namespace talvo {

namespace {

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks would give npos below, so it ends here as an empty string.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

AppError bridge_error(std::string sentence) { return AppError::msg(std::move(sentence)); }

// scheme://host[:port] of a URL, without path or query (which may carry a key).
std::string origin_of(std::string_view url) {
  const auto parsed = parse_url_for_scope(url);
  // Error messages still need something to name when the address cannot be read.
  if (!parsed || !parsed->has_authority) return "this address";
  return parsed->scheme + "://" + parsed->host;
}

AppError not_allowed(std::string_view url) {
  return bridge_error("The HTTP bridge does not allow requests to " + origin_of(url) + ".");
}

// The characters HTTP allows in a method or header name: visible ASCII without separators. "X-Key"
// passes; "X Key", "X:Key" and an empty name do not.
bool is_token(std::string_view name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
  });
}

// A header is later joined into one "name: value" line, so a line break inside the value would
// begin another header.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; });
}

// A body as the page's client sends it: a JSON list of numbers from 0 to 255.
std::optional<std::string> byte_list(const Json& list) {
  // An empty list gives an empty body, which is different from the nullopt that marks a malformed
  // one.
  if (!list.is_array()) return std::nullopt;
  std::string out;
  out.reserve(list.size());
  for (const auto& b : list) {
    // One entry such as 256, -1 or 1.5 refuses the whole body; the integer test comes first so
    // that 1.5 is not cut down to 1.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<char>(b.get<std::int64_t>()));
  }
  return out;
}

// Limits how far read_body joins pieces, 1,048,576 bytes. A single piece is handed over whole
// whatever its size.
constexpr std::size_t kMaxChunk = 1 << 20;

// Hosts whose paths belong to many tenants (anyone's bucket or upload): a request there may
// only read, so no method with side effects and no key meant for a provider lands in a
// stranger's storage.
bool is_shared_tenant_host(std::string_view url) {
  const auto parsed = parse_url_for_scope(url);
  // An unreadable address is not called shared here; create and run both ask the scope about the
  // address before they ask this.
  if (!parsed) return false;
  // The leading dot makes the suffix match whole labels: a.googleusercontent.com matches,
  // notgoogleusercontent.com does not.
  return parsed->host == "storage.googleapis.com" || parsed->host.ends_with(".googleusercontent.com");
}

// The path and query of a URL as they will be sent (still percent-encoded).
std::pair<std::string, std::string> path_and_query(std::string_view url) {
  CURLU* handle = curl_url();
  std::pair<std::string, std::string> out;
  if (handle && curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    // A part the address lacks makes curl_url_get fail and leaves its string empty. Strings that
    // curl does return belong to the caller, and curl_free accepts the null of the other case.
    for (auto [part, into] : {std::pair{CURLUPART_PATH, &out.first}, std::pair{CURLUPART_QUERY, &out.second}}) {
      char* value = nullptr;
      if (curl_url_get(handle, part, &value, 0) == CURLUE_OK && value) *into = value;
      curl_free(value);
    }
  }
  curl_url_cleanup(handle);
  return out;
}

// Whether every query member is one a result file's address carries: the fields of a signed
// address (which authorise that one object and nothing of ours) and the plain read options.
// Anything else, whatever its name (key, k, token, ...), may be a provider key on its way to a
// stranger's storage. Names are compared decoded and without regard to case.
bool only_result_query_members(std::string_view query) {
  static constexpr std::array<std::string_view, 13> kPassing = {"x-goog-algorithm",
                                                                "x-goog-credential",
                                                                "x-goog-date",
                                                                "x-goog-expires",
                                                                "x-goog-signedheaders",
                                                                "x-goog-signature",
                                                                "googleaccessid",
                                                                "expires",
                                                                "signature",
                                                                "alt",
                                                                "generation",
                                                                "response-content-disposition",
                                                                "response-content-type"};
  // Takes one member off the front on each turn. With "alt=media&key=abc", alt passes and key then
  // refuses the whole query; empty members, as in "a&&b", are skipped.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto member = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (member.empty()) continue;
    // A member without "=" is compared whole, because find then gives npos. Decoding first means
    // "%6Bey=1" is seen as key.
    const auto name = ascii_lower(percent_decode_lenient(member.substr(0, member.find('=')), true));
    if (std::find(kPassing.begin(), kPassing.end(), name) == kPassing.end()) return false;
  }
  return true;
}

// The cloud-storage host serves the providers' result objects as /bucket/object; its API
// roots (listing, uploads, batches) are none of theirs.
bool is_result_object_path(std::string_view url) {
  const auto parsed = parse_url_for_scope(url);
  // The path rule concerns this one host; other hosts pass here and are judged by the remaining
  // checks.
  if (!parsed || parsed->host != "storage.googleapis.com") return true;
  const auto path = path_and_query(url).first;
  // Looks for the slash that ends the bucket name. "/my-bucket/a.png" has it at 10, giving
  // "my-bucket"; "/my-bucket" has none and "/my-bucket/" has no object after it, so both are
  // refused.
  const auto slash = path.find('/', 1);
  if (path.size() < 2 || slash == std::string::npos || slash + 1 >= path.size()) return false;
  // Compared decoded and in lower case, so "/%73torage/v1/b" is recognised as the API root
  // "storage".
  const auto bucket = ascii_lower(percent_decode_lenient(std::string_view(path).substr(1, slash - 1)));
  return bucket != "storage" && bucket != "upload" && bucket != "batch" && bucket != "download";
}

// Shared storage gets plain reads of result files and nothing a provider key rides on: only
// GET, only the providers' paths, only a result address's query members (headers are dropped on
// the way out).
std::optional<AppError> shared_tenant_refusal(std::string_view url, std::string_view method) {
  // No value means no objection. The method is compared in upper case, so callers must pass it
  // that way, as create arranges.
  if (!is_shared_tenant_host(url)) return std::nullopt;
  if (method != "GET") return bridge_error("The HTTP bridge sends only GET requests to " + origin_of(url) + ".");
  if (!is_result_object_path(url)) return not_allowed(url);
  if (!only_result_query_members(path_and_query(url).second)) {
    return bridge_error("The HTTP bridge does not send keys to " + origin_of(url) + ".");
  }
  return std::nullopt;
}

}  // namespace

// The list is in lower case and compared exactly, so callers must lower the name first.
bool is_redirect_safe_header(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSafe = {"accept", "accept-language", "content-type", "user-agent",
                                                            "range"};
  return std::find(kSafe.begin(), kSafe.end(), name) != kSafe.end();
}

// One request from create to its end, held by shared_ptr: the map has one reference and the
// sending thread another, so either may let go first. The sending thread fills it and the page's
// calls empty it.
struct HttpBridge::Transfer {
  BridgeRequest request;
  Settings settings;
  const UrlScope* scope = nullptr;  // the scope that admitted the request; it checks every hop

  // Guards the phase, head, chunks, byte count, failure and the two flags below.
  std::mutex mutex;
  std::condition_variable changed;
  // send moves Created to Sending, publish moves on to Streaming, and run ends in Finished or
  // Failed. A request can fail straight from Sending, before there is a head.
  enum class Phase { Created, Sending, Streaming, Finished, Failed } phase = Phase::Created;
  // Atomic because the progress callback and run read it without the mutex.
  std::atomic<bool> cancelled{false};
  BridgeResponseHead head;
  std::deque<std::string> chunks;
  // The sum of the sizes in chunks; whoever adds or removes a piece must adjust it under the same
  // lock.
  std::size_t buffered = 0;
  std::optional<AppError> failure;
  SteadyClock::time_point created = steady_now();
  bool abandoned = false;  // the page stopped reading the body; nothing will read it again
  // The answer's head has arrived. What happens to the body after that is the body reads' to
  // tell: however late the sender wakes, it hands over the head.
  bool answered = false;

  // One hop's state while curl runs it.
  struct Hop {
    Transfer* transfer = nullptr;
    BridgeResponseHead head;
    std::optional<std::string> location;
    bool redirecting = false;  // this hop's answer is a redirect to follow; its body is dropped
    bool published = false;
    int redirects_left = 0;
  };

  // The failure is stored under the same lock as the phase, so a waiter that sees Failed also
  // finds the reason. Pieces already buffered stay and can still be read.
  void fail(AppError error) {
    std::lock_guard lock(mutex);
    failure = std::move(error);
    phase = Phase::Failed;
    changed.notify_all();
  }

  void cancel() {
    cancelled = true;
    // Taken even though the flag is atomic: without it the notification could fall between a
    // waiter's test of the flag and its sleep, and be lost.
    std::lock_guard lock(mutex);
    changed.notify_all();
  }

  // curl calls this once per header line. Returning anything but the full size of the line would
  // make curl abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A status line begins a new answer, so whatever an interim answer left behind must go.
      hop->head.headers.clear();
      hop->location.reset();
      const auto first = line.find(' ');
      if (first != std::string_view::npos) {
        const auto second = line.find(' ', first + 1);
        // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give
        // 404 and the text after the second space, at 12, is the phrase.
        hop->head.status = std::atoi(std::string(line.substr(first + 1, 3)).c_str());
        hop->head.status_text = second == std::string_view::npos ? std::string() : trim(line.substr(second + 1));
        // HTTP/2 sends no reason phrase; the page still expects a status text.
        if (hop->head.status_text.empty()) {
          hop->head.status_text = standard_reason_phrase(hop->head.status).value_or(std::string());
        }
      }
      return line.size();
    }
    // The blank line ends a header block, and only now are both the status and the location known.
    if (trim(line).empty()) {
      if (hop->head.status < 200) return line.size();  // an interim answer; the real one follows
      // With no redirects left, the redirect itself becomes the answer: a limit of 0 hands the
      // page the 302 with its location header.
      if (is_redirect_status(hop->head.status) && hop->location && hop->redirects_left > 0) {
        hop->redirecting = true;
        return line.size();
      }
      hop->transfer->publish(*hop);
      return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      // Lower-case names let publish find the encoding and length headers by plain comparison.
      std::string name = ascii_lower(trim(line.substr(0, colon)));
      std::string value = trim(line.substr(colon + 1));
      if (name == "location") hop->location = value;
      hop->head.headers.emplace_back(std::move(name), std::move(value));
    }
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    // The bytes are reported as consumed, since a smaller count would make curl treat the hop as
    // failed.
    if (hop->redirecting) return size * count;
    // Must come before the lock below, as publish takes the same mutex and it is not recursive.
    if (!hop->published) hop->transfer->publish(*hop);
    Transfer& t = *hop->transfer;
    std::unique_lock lock(t.mutex);
    // Hold the transfer while the page has not read what is already here, but not for ever:
    // a page that stops reading loses the body, and the thread and its buffer are freed.
    const bool room = t.changed.wait_for(lock, t.settings.reader_wait,
                                         [&] { return t.buffered < t.settings.buffer_limit || t.cancelled; });
    if (!room) {
      t.abandoned = true;
      t.chunks.clear();
      t.buffered = 0;
      t.cancelled = true;
    }
    // Makes curl_easy_perform return with an error; run then sees the flag and reports a
    // cancellation.
    if (t.cancelled) return CURL_WRITEFUNC_ERROR;
    t.chunks.emplace_back(data, size * count);
    // The limit is tested before a piece is added, so the buffer can exceed it by up to one piece.
    t.buffered += size * count;
    t.changed.notify_all();
    return size * count;
  }

  // curl calls this also while no data arrives, so a cancellation takes effect during a silent
  // wait too. A result other than 0 aborts the transfer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(user)->transfer->cancelled ? 1 : 0;
  }

  void publish(Hop& hop) {
    hop.published = true;
    // The body reaches the page decoded, so the encoding and its length no longer describe it.
    const bool decoded = std::any_of(hop.head.headers.begin(), hop.head.headers.end(), [](const auto& h) {
      return h.first == "content-encoding" && ascii_lower(trim(h.second)) != "identity";
    });
    if (decoded) {
      std::erase_if(hop.head.headers,
                    [](const auto& h) { return h.first == "content-encoding" || h.first == "content-length"; });
    }
    // From here on send can return the head and read_body may wait for pieces.
    std::lock_guard lock(mutex);
    head = hop.head;
    answered = true;
    phase = Phase::Streaming;
    changed.notify_all();
  }

  // Runs on the sending thread and must end in fail or Finished, because the page's calls wait for
  // one of them. The address, method, headers and body are local copies that redirects change;
  // what is stripped from them stays stripped on later hops, even if one leads back to the first
  // host.
  void run(const UrlScope& scope) {
    // Set once for all hops: with a limit of 60 seconds and a first hop of 20, the second has 40
    // left.
    const auto deadline = std::chrono::steady_clock::now() + settings.total_timeout;
    std::string url = request.url;
    std::string method = request.method;
    auto headers = request.headers;
    auto body = request.body;
    int redirects_left = request.max_redirections;
    while (true) {
      // The bridge checks every address it is about to fetch, the first one included.
      if (!scope.admits(url)) return fail(not_allowed(url));
      if (auto refusal = shared_tenant_refusal(url, method)) return fail(std::move(*refusal));
      // Credentials are for the providers' API hosts, never for anyone's storage.
      if (is_shared_tenant_host(url)) {
        // Applies to the first address as well, not just to redirects.
        std::erase_if(headers, [](const auto& h) { return !is_redirect_safe_header(ascii_lower(h.first)); });
      }
      Hop hop;
      hop.transfer = this;
      hop.head.url = url;
      hop.redirects_left = redirects_left;
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Needed before the value reaches curl, which reads a time-out of 0 as no limit at all.
      if (remaining.count() <= 0) return fail(bridge_error("The request timed out."));
      const CURLcode code = perform(hop, url, method, headers, body, remaining);
      if (cancelled) return fail(bridge_error("The request was cancelled."));
      // Asked before the curl result, so an error while the redirect's unwanted body was arriving
      // does not stop the next hop.
      if (hop.redirecting) {
        const auto next = resolve_location(url, *hop.location);
        if (!next) return fail(bridge_error("The server sent a redirect the HTTP bridge cannot read."));
        // The loop would refuse this address too; checking here lets the message say that a
        // redirect led there.
        if (!scope.admits(*next)) {
          return fail(bridge_error("The request was redirected to " + origin_of(*next) +
                                   ", which the HTTP bridge does not allow."));
        }
        std::string next_method = method_after_redirect(hop.head.status, method);
        // A request whose method changes on the way goes on without its body, so the headers
        // describing that body go with it. This must precede the origin check, which refuses a
        // body that is still there.
        if (next_method != method) {
          body.reset();
          std::erase_if(headers, [](const auto& h) {
            const auto name = ascii_lower(h.first);
            return name == "content-type" || name == "content-length" || name == "content-encoding";
          });
        }
        method = std::move(next_method);
        // Keys, cookies and bodies are for the origin the page addressed, never for another one.
        if (!same_origin(url, *next)) {
          if (body && !body->empty()) {
            return fail(bridge_error("The request was redirected to " + origin_of(*next) +
                                     " with its body; the HTTP bridge does not send a body to another host."));
          }
          std::erase_if(headers, [](const auto& h) { return !is_redirect_safe_header(ascii_lower(h.first)); });
        }
        url = *next;
        --redirects_left;
        continue;
      }
      // The failure names only the origin, since the full address may carry a key in its query.
      if (code != CURLE_OK)
        return fail(AppError(HttpFailure{HttpFailure::Kind::Request, 0, {}, origin_of(url), curl_easy_strerror(code)}));
      // Covers a transfer that succeeded without publishing a head, so that send still gets one
      // before the phase is Finished.
      if (!hop.published) publish(hop);
      std::lock_guard lock(mutex);
      phase = Phase::Finished;
      changed.notify_all();
      return;
    }
  }

  // Runs one hop on a fresh curl handle and blocks until it ends. The callbacks run on this same
  // thread, inside curl_easy_perform, so on_body waiting for the reader holds back the download.
  CURLcode perform(Hop& hop, const std::string& url, const std::string& method,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::optional<std::string>& body, std::chrono::milliseconds remaining) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    curl_slist* list = nullptr;
    bool has_agent = false;
    for (const auto& [name, value] : headers) {
      has_agent = has_agent || ascii_lower(name) == "user-agent";
      // curl_slist_append copies the text, so the temporary string may go; the list itself must
      // last until the transfer is over.
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    if (!has_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by run, which has to check each address and strip headers before the
    // next request leaves.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps curl from using signals for time-outs, which are process-wide and do not suit a
    // transfer on a side thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (request.connect_timeout) {
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    // curl calls the progress function only when this is switched off, and cancelling depends on
    // it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    ProxySettings::system().apply(curl, url);
    seams::NetworkSeams seams_in_use;
    seams::apply_network(curl, seams_in_use);
    if (method == "HEAD") {
      // A HEAD answer may announce a length but has no body; without this option curl would wait
      // for one.
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body) {
      // The POST fields below make curl send a POST, and this replaces the method's name. A GET
      // with a body comes through here as well.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      const std::string& bytes = body ? *body : std::string();
      // Must be set before CURLOPT_COPYPOSTFIELDS, which copies that many bytes; without a size
      // curl would stop at the first zero byte.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, bytes.data());
    }
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return code;
  }
};

// The sending threads are detached and not waited for; cancelling makes them stop, and each keeps
// its own Transfer alive until then.
HttpBridge::~HttpBridge() {
  std::lock_guard lock(mutex_);
  for (auto& [rid, transfer] : transfers_) transfer->cancel();
}

// Validates the whole request and stores it without sending anything. An invalid part returns an
// error before a handle exists, so a refused request leaves nothing to close.
Result<std::uint64_t> HttpBridge::create(const Json& config, const UrlScope& scope) {
  if (!config.is_object())
    return std::unexpected(bridge_error("The request's client configuration must be an object."));
  BridgeRequest request;
  // Every key is checked first, so a misspelt option is reported and not silently ignored.
  for (const auto& [key, value] : config.items()) {
    if (key == "proxy" || key == "danger") {
      // Proxies come from the system, and certificate checks are never turned off.
      return std::unexpected(bridge_error("The HTTP bridge does not accept the client option `" + key + "`."));
    }
    if (key != "method" && key != "url" && key != "headers" && key != "data" && key != "connectTimeout" &&
        key != "maxRedirections") {
      return std::unexpected(bridge_error("Unknown client option `" + key + "`."));
    }
  }
  const auto method = config.find("method");
  // A missing or null method means GET; the empty string marks one that was given and still has to
  // be checked.
  request.method = method == config.end() || method->is_null() ? "GET" : "";
  if (request.method.empty()) {
    if (!method->is_string() || !is_token(method->get<std::string>())) {
      return std::unexpected(bridge_error("The request's method is not valid."));
    }
    request.method = method->get<std::string>();
    // The later comparisons with GET and HEAD are exact, so "get" has to become "GET" here.
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  const auto url = config.find("url");
  if (url == config.end() || !url->is_string()) return std::unexpected(bridge_error("The request needs a URL."));
  request.url = url->get<std::string>();
  // Tells the page about a forbidden address at once; run asks again for each hop.
  if (!scope.admits(request.url)) return std::unexpected(not_allowed(request.url));
  if (auto refusal = shared_tenant_refusal(request.url, request.method)) return std::unexpected(std::move(*refusal));

  if (const auto headers = config.find("headers"); headers != config.end() && !headers->is_null()) {
    if (!headers->is_array())
      return std::unexpected(bridge_error("The request's headers must be a list of name-value pairs."));
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return std::unexpected(bridge_error("The request's headers must be a list of name-value pairs."));
      }
      const auto name = pair[0].get<std::string>();
      const auto value = pair[1].get<std::string>();
      if (!is_token(name) || !is_header_value(value)) {
        return std::unexpected(bridge_error("The request header `" + name + "` is not valid."));
      }
      const auto lower_name = ascii_lower(name);
      // The address checked is the address fetched: no header may name another host.
      if (lower_name == "host" || lower_name == "content-length" || lower_name == "transfer-encoding" ||
          lower_name == "connection") {
        return std::unexpected(bridge_error("The request header `" + name + "` is set by the HTTP bridge itself."));
      }
      if (lower_name == "accept-encoding") continue;  // the bridge decodes what it asks for
      request.headers.emplace_back(name, value);
    }
  }
  if (const auto data = config.find("data"); data != config.end() && !data->is_null()) {
    // Text is taken as base64 and anything else must be a list of numbers.
    auto bytes = data->is_string() ? decode_base64_lenient(data->get<std::string>()) : byte_list(*data);
    if (!bytes) return std::unexpected(bridge_error("The request's body must be a list of bytes or base64 text."));
    request.body = std::move(*bytes);
  }
  if (const auto timeout = config.find("connectTimeout"); timeout != config.end() && !timeout->is_null()) {
    if (!timeout->is_number_unsigned() && !(timeout->is_number_integer() && timeout->get<std::int64_t>() >= 0)) {
      return std::unexpected(bridge_error("The connect time-out must be a whole number of milliseconds."));
    }
    request.connect_timeout = std::chrono::milliseconds(timeout->get<std::int64_t>());
  }
  if (const auto hops = config.find("maxRedirections"); hops != config.end() && !hops->is_null()) {
    // Both ends are allowed: 0 returns redirects to the page, 20 is the most followed. A missing
    // or null value keeps the default of BridgeRequest.
    if (!hops->is_number_integer() || hops->get<std::int64_t>() < 0 || hops->get<std::int64_t>() > 20) {
      return std::unexpected(bridge_error("The redirect limit must be a whole number from 0 to 20."));
    }
    request.max_redirections = static_cast<int>(hops->get<std::int64_t>());
  }

  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  transfer->settings = settings_;
  // Only the address is kept, and run reads it later on another thread, so the scope must outlive
  // the request.
  transfer->scope = &scope;
  std::lock_guard lock(mutex_);
  drop_abandoned();
  const std::uint64_t rid = next_rid_++;
  transfers_.emplace(rid, std::move(transfer));
  return rid;
}

// The caller must hold mutex_. Removes requests that were created but not sent within their
// lifetime, and those whose reader gave up. There is no timer: create and find do this sweep, so
// old entries stay until one of them is called.
void HttpBridge::drop_abandoned() {
  const auto now = steady_now();
  std::erase_if(transfers_, [&](const auto& entry) {
    Transfer& t = *entry.second;
    std::lock_guard lock(t.mutex);
    return (t.phase == Transfer::Phase::Created && now - t.created >= settings_.unsent_lifetime) || t.abandoned;
  });
}

// Sweeps before looking, so a handle that has just expired counts as unknown. The returned pointer
// keeps the transfer usable after mutex_ is released.
std::shared_ptr<HttpBridge::Transfer> HttpBridge::find(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  drop_abandoned();
  const auto found = transfers_.find(rid);
  return found == transfers_.end() ? nullptr : found->second;
}

// Removes the handle and passes on its reference, so of two calls ending the same request only one
// gets it.
std::shared_ptr<HttpBridge::Transfer> HttpBridge::take(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto found = transfers_.find(rid);
  if (found == transfers_.end()) return nullptr;
  auto transfer = std::move(found->second);
  transfers_.erase(found);
  return transfer;
}

static AppError unknown_handle() { return AppError::msg("The request handle is not known (it may have ended)."); }

Result<void> HttpBridge::cancel(std::uint64_t rid) {
  auto transfer = take(rid);
  if (!transfer) return std::unexpected(unknown_handle());
  transfer->cancel();
  return {};
}

// Starts the request and blocks until its head arrives or it ends without one. After success the
// handle stays in the map for read_body; after a failure it is gone.
Result<BridgeResponseHead> HttpBridge::send(std::uint64_t rid) {
  auto transfer = find(rid);
  if (!transfer) return std::unexpected(unknown_handle());
  {
    std::lock_guard lock(transfer->mutex);
    if (transfer->phase != Transfer::Phase::Created)
      return std::unexpected(AppError::msg("The request was already sent."));
    // Changed under the lock that tested it, so two sends at once cannot both start a thread.
    transfer->phase = Transfer::Phase::Sending;
  }
  // The thread captures its own shared_ptr, so the transfer survives even if the handle is closed
  // while it runs.
  std::thread([transfer] { transfer->run(*transfer->scope); }).detach();
  std::unique_lock lock(transfer->mutex);
  transfer->changed.wait(lock, [&] { return transfer->phase != Transfer::Phase::Sending || transfer->cancelled; });
  if (!transfer->answered && (transfer->phase == Transfer::Phase::Failed || transfer->cancelled)) {
    // Released before take locks the map. The sweep locks the map first and then a transfer, so
    // the opposite order here could deadlock.
    lock.unlock();
    take(rid);
    if (transfer->failure) return std::unexpected(*transfer->failure);
    return std::unexpected(AppError::msg("The request was cancelled."));
  }
  return transfer->head;
}

// Blocks until there is something to tell. Buffered pieces go out first, even after a failure or
// cancellation, and only an empty buffer lets the end or the error through.
Result<BodyChunk> HttpBridge::read_body(std::uint64_t rid) {
  auto transfer = find(rid);
  if (!transfer) return std::unexpected(unknown_handle());
  std::unique_lock lock(transfer->mutex);
  if (transfer->phase == Transfer::Phase::Created || transfer->phase == Transfer::Phase::Sending) {
    return std::unexpected(AppError::msg("The request has no response yet."));
  }
  transfer->changed.wait(lock, [&] {
    return !transfer->chunks.empty() || transfer->phase != Transfer::Phase::Streaming || transfer->cancelled;
  });
  if (!transfer->chunks.empty()) {
    // Hand over what has arrived so far in one answer: each answer is a round trip for the page.
    BodyChunk chunk{std::move(transfer->chunks.front()), false};
    transfer->chunks.pop_front();
    // Pieces of 700,000, 300,000 and 100,000 bytes give one answer of 1,000,000; the third would
    // pass the limit and waits for the next call.
    while (!transfer->chunks.empty() && chunk.bytes.size() + transfer->chunks.front().size() <= kMaxChunk) {
      chunk.bytes += transfer->chunks.front();
      transfer->chunks.pop_front();
    }
    transfer->buffered -= chunk.bytes.size();
    // Wakes on_body, which may be waiting for room in the buffer.
    transfer->changed.notify_all();
    return chunk;
  }
  // Copied while the lock is held, because it has to be released before take.
  const auto phase = transfer->phase;
  auto failure = transfer->failure;
  lock.unlock();
  // The end or the error is told once; another read of this handle finds it unknown.
  take(rid);
  if (phase == Transfer::Phase::Finished) return BodyChunk{{}, true};
  if (failure) return std::unexpected(*failure);
  return std::unexpected(AppError::msg("The request was cancelled."));
}

// The body cannot be stopped apart from its request, so this ends the whole transfer and its
// handle.
Result<void> HttpBridge::cancel_body(std::uint64_t rid) { return cancel(rid); }

// Differs from cancel only in its answer: a handle that is already gone gives false, not an error.
bool HttpBridge::close(std::uint64_t rid) {
  auto transfer = take(rid);
  if (!transfer) return false;
  transfer->cancel();
  return true;
}

}  // namespace talvo
