#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_error.hpp"

namespace talvo {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  // When set, the answer's body goes here piece by piece instead of into HttpResponse::body;
  // answering false stops the transfer, which then fails.
  std::function<bool(std::string_view)> body_sink = nullptr;
  // When set, called once the final answer's status and headers have arrived, before its body
  // (a followed redirect's head is not passed); answering false stops the transfer.
  std::function<bool(int status, const HeaderList& headers)> head_sink = nullptr;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // the server's reason phrase, as sent
  HeaderList headers;  // names lower-case, in arrival order
  std::string body;
  std::string url;        // the final address after redirects
  bool body_cut = false;  // the connection ended before the whole body arrived

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

// The shared HTTP client: a default User-Agent, a total time-out per request, redirects
// followed (at most 10) only within the origin asked (scheme, host and port), the system proxy
// variables, TLS with HTTP/2 offered. A redirect to another origin ends the request with a
// redirect failure and nothing is sent there: the requests carry bearer tokens and one-time
// codes meant for that origin alone. Safe to use from any thread; copies of the handle share
// one connection pool.
class HttpClient {
 public:
  struct Settings {
    std::string user_agent = "talvo/0.3";
    std::chrono::milliseconds total_timeout = std::chrono::seconds(900);
  };

  static Result<std::shared_ptr<HttpClient>> build(Settings settings);
  ~HttpClient();

  // Any status is an answer; only transport failures are errors.
  Result<HttpResponse> send(const HttpRequest& request) const;

  const Settings& settings() const { return settings_; }

 private:
  explicit HttpClient(Settings settings);
  Result<HttpResponse> send_once(const HttpRequest& request) const;
  struct Pool;
  Settings settings_;
  std::unique_ptr<Pool> pool_;
};

// Turns a status outside 200-299 into the client's status error for that address.
Result<HttpResponse> error_for_status(HttpResponse response);

bool is_redirect_status(int status);

// The absolute address a Location header names, read against the address that answered.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// Whether two absolute addresses share scheme, host and port (default ports filled in).
bool same_origin(std::string_view a, std::string_view b);

// The method a followed redirect uses next: 303 turns every method but HEAD into GET, 301 and
// 302 turn POST into GET; 307 and 308 keep it. A method turned into GET sends no body.
std::string method_after_redirect(int status, std::string_view method);

}  // namespace talvo
