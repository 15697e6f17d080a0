#include "platform/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "platform/proxy_settings.hpp"
#include "platform/test_seams.hpp"

namespace talvo {

namespace {

std::once_flag curl_init_once;

struct Collected {
  HttpResponse response;
  bool in_final_block = false;
  const std::function<bool(std::string_view)>* body_sink = nullptr;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  if (collected->body_sink && *collected->body_sink) {
    return (*collected->body_sink)(std::string_view(data, size * count)) ? size * count : 0;
  }
  collected->response.body.append(data, size * count);
  return size * count;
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
    collected->response.headers.clear();
    collected->response.reason.clear();
    const auto first_space = line.find(' ');
    if (first_space != std::string::npos) {
      const auto second_space = line.find(' ', first_space + 1);
      if (second_space != std::string::npos) collected->response.reason = trim(line.substr(second_space + 1));
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    collected->response.headers.emplace_back(name, trim(line.substr(colon + 1)));
  }
  return size * count;
}

HttpFailure::Kind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::Kind::Builder;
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
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<Pool*>(user)->locks[data].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<Pool*>(user)->locks[data].unlock();
    });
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
    return std::unexpected(AppError(HttpFailure{HttpFailure::Kind::Builder, 0, {}, std::nullopt, curl_easy_strerror(init)}));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(AppError(HttpFailure{HttpFailure::Kind::Builder, 0, {}, request.url, "curl init"}));
  Collected collected;
  collected.body_sink = &request.body_sink;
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
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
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
  char* effective_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
  collected.response.url = effective_url ? effective_url : request.url;
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(AppError(HttpFailure{failure_kind(code), 0, {}, request.url, std::move(detail)}));
  }
  collected.response.status = static_cast<int>(status);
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

}  // namespace talvo
