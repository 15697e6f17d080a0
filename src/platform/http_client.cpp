#include "platform/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "platform/proxy_settings.hpp"
#include "platform/test_seams.hpp"

namespace talvo {

namespace {

std::once_flag curl_init_once;

struct Collected {
  HttpResponse response;
  bool head_complete = false;  // the final answer's status line and headers have all arrived
  int status = 0;              // of the answer whose head arrived last
  bool head_only = false;      // the request was HEAD
  bool ended_at_head = false;  // the transfer was stopped on purpose after a body-less answer's head
  const std::function<bool(std::string_view)>* body_sink = nullptr;
  const std::function<bool(int, const HeaderList&)>* head_sink = nullptr;
};

// A reply to HEAD, and a 101, 204 or 304 reply, has no content whatever follows its head. The
// transfer stops at the head so that stray bytes a server sends there are never read as the next
// reply on a reused connection: a stopped HTTP/1 transfer closes its connection. Other 1xx
// answers are interim; the final answer still follows them.
bool ends_at_head(int status, bool head_only) { return head_only || status == 101 || status == 204 || status == 304; }

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  // A redirect's own body is never the answer the sink waits for.
  if (collected->body_sink && *collected->body_sink && !is_redirect_status(collected->status)) {
    return (*collected->body_sink)(std::string_view(data, size * count)) ? size * count : 0;
  }
  collected->response.body.append(data, size * count);
  return size * count;
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

// Keeps only the headers of the last response when redirects were followed.
size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    collected->head_complete = false;
    collected->response.headers.clear();
    collected->response.reason.clear();
    const auto first_space = line.find(' ');
    if (first_space != std::string::npos) {
      collected->status = std::atoi(line.c_str() + first_space + 1);
      const auto second_space = line.find(' ', first_space + 1);
      if (second_space != std::string::npos) collected->response.reason = trim(line.substr(second_space + 1));
    }
    return size * count;
  }
  if (trim(line).empty()) {
    collected->head_complete = true;
    if (ends_at_head(collected->status, collected->head_only)) {
      collected->ended_at_head = true;
      return 0;
    }
    const bool interim = collected->status >= 100 && collected->status < 200;
    if (collected->head_sink && *collected->head_sink && !interim && !is_redirect_status(collected->status) &&
        !(*collected->head_sink)(collected->status, collected->response.headers)) {
      return 0;
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    collected->response.headers.emplace_back(lower_ascii(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// request_sent: some of the request went out, so the fault lies in the exchange, not in the
// request as built (an unreadable reply also ends as CURLE_UNSUPPORTED_PROTOCOL).
HttpFailure::Kind failure_kind(CURLcode code, bool request_sent) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return request_sent ? HttpFailure::Kind::Request : HttpFailure::Kind::Builder;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailure::Kind::Redirect;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_READ_ERROR:
      return HttpFailure::Kind::Body;
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpFailure::Kind::Decode;
    default:
      return HttpFailure::Kind::Request;
  }
}

}  // namespace

// Connection reuse across requests on any thread.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Pool() {
    share = curl_share_init();
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
          static_cast<Pool*>(user)->locks[data].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->locks[data].unlock(); });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Pool() { curl_share_cleanup(share); }
};

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::build(Settings settings) {
  CURLcode init = CURLE_OK;
  std::call_once(curl_init_once, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) {
    return std::unexpected(
        AppError(HttpFailure{HttpFailure::Kind::Builder, 0, {}, std::nullopt, curl_easy_strerror(init)}));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  constexpr int kMaxRedirects = 10;
  HttpRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    auto response = send_once(hop);
    if (!response || !is_redirect_status(response->status) || response->body_cut) return response;
    const auto location = response->header("location");
    if (!location) return response;
    const auto redirect_failure = [&](std::string detail) {
      return std::unexpected(AppError(HttpFailure{HttpFailure::Kind::Redirect, 0, {}, hop.url, std::move(detail)}));
    };
    if (redirects == kMaxRedirects) return redirect_failure("too many redirects");
    const auto next = resolve_location(hop.url, *location);
    if (!next) return redirect_failure("unreadable redirect");
    if (!same_origin(hop.url, *next)) return redirect_failure("redirect to another origin refused");
    std::string method = method_after_redirect(response->status, hop.method);
    if (method != hop.method) {
      hop.body.clear();
      std::erase_if(hop.headers, [](const auto& h) { return lower_ascii(h.first) == "content-type"; });
    }
    hop.method = std::move(method);
    hop.url = *next;
  }
}

Result<HttpResponse> HttpClient::send_once(const HttpRequest& request) const {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(AppError(HttpFailure{HttpFailure::Kind::Builder, 0, {}, request.url, "curl init"}));
  Collected collected;
  collected.body_sink = &request.body_sink;
  collected.head_only = request.method == "HEAD";
  collected.head_sink = &request.head_sink;
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  ProxySettings::system().apply(curl, request.url);
  seams::NetworkSeams seams_in_use;
  seams::apply_network(curl, seams_in_use);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long request_size = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
  collected.response.url = request.url;
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  collected.response.status = static_cast<int>(status);
  if (code != CURLE_OK) {
    if (collected.ended_at_head && code == CURLE_WRITE_ERROR) return std::move(collected.response);
    const auto kind = failure_kind(code, request_size > 0);
    // A reply whose head arrived whole but whose body was cut is still an answer.
    if (collected.head_complete && kind == HttpFailure::Kind::Body) {
      collected.response.body_cut = true;
      return std::move(collected.response);
    }
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(AppError(HttpFailure{kind, 0, {}, request.url, std::move(detail)}));
  }
  return std::move(collected.response);
}

std::optional<std::string> HttpResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

Result<HttpResponse> error_for_status(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  return std::unexpected(
      AppError(HttpFailure{HttpFailure::Kind::Status, response.status, response.reason, response.url, {}}));
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

struct UrlParts {
  CURLU* handle = curl_url();
  ~UrlParts() { curl_url_cleanup(handle); }
  bool set(std::string_view url) {
    return curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
  }
  std::optional<std::string> get(CURLUPart part, unsigned int flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
  }
};

std::optional<std::string> origin_key(std::string_view url) {
  UrlParts parts;
  if (!parts.set(url)) return std::nullopt;
  const auto scheme = parts.get(CURLUPART_SCHEME);
  const auto host = parts.get(CURLUPART_HOST);
  const auto port = parts.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return lower_ascii(*scheme) + "://" + lower_ascii(*host) + ":" + *port;
}

}  // namespace

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  UrlParts parts;
  if (!parts.set(base) || !parts.set(location)) return std::nullopt;
  return parts.get(CURLUPART_URL);
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_key(a);
  return first && first == origin_key(b);
}

std::string method_after_redirect(int status, std::string_view method) {
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) return "GET";
  return std::string(method);
}

}  // namespace talvo
