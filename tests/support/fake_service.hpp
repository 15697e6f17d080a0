#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.hpp"

namespace talvo::testing {

// One scripted answer of the fake service (fakes/service.mjs). `route` is a path below /api/.
struct FakeReply {
  std::string route;
  std::optional<std::string> method;  // any method when absent
  int status = 200;
  std::map<std::string, std::string> headers;
  std::optional<Json> body;        // sent as JSON
  std::optional<std::string> raw;  // sent as it is
  int delay_ms = 0;
  std::string drop;  // "", "before-headers" or "after-headers"
  int times = 1;
  std::string gate;  // held until release(gate), when not empty

  // Chained setters, for example FakeReply::to("me").with_status(401).with_body(...).
  static FakeReply to(std::string route) {
    FakeReply reply;
    reply.route = std::move(route);
    return reply;
  }
  FakeReply& with_method(std::string value) {
    method = std::move(value);
    return *this;
  }
  FakeReply& with_status(int value) {
    status = value;
    return *this;
  }
  FakeReply& with_header(std::string name, std::string value) {
    headers[std::move(name)] = std::move(value);
    return *this;
  }
  FakeReply& with_body(Json value) {
    body = std::move(value);
    return *this;
  }
  FakeReply& with_raw(std::string value) {
    raw = std::move(value);
    return *this;
  }
  FakeReply& with_delay_ms(int value) {
    delay_ms = value;
    return *this;
  }
  FakeReply& with_drop(std::string value) {
    drop = std::move(value);
    return *this;
  }
  FakeReply& with_times(int value) {
    times = value;
    return *this;
  }
  FakeReply& with_gate(std::string value) {
    gate = std::move(value);
    return *this;
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;                            // as requested, with /api/ and the query
  std::map<std::string, std::string> headers;  // names lower-case
  std::string body;
  Json json;  // the body parsed, or null

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

// The fake maker's service on 127.0.0.1, run as a child process for the life of the object.
class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // The base address the program takes as api_url.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // config.json text pointing the program at this service.
  std::string config_json() const;

  void queue(const FakeReply& reply);
  void set_default(const FakeReply& reply);
  // Lets the replies queued with this gate answer, now and from now on.
  void release(const std::string& gate);
  std::vector<RecordedRequest> requests() const;
  // Requests whose path below /api/, without the query, equals the route.
  std::vector<RecordedRequest> requests_to(std::string_view route) const;
  void clear_requests();
  void reset();
  Json state() const;
  void set_state(const Json& members);

 private:
  void shut_down();
  Json admin(const std::string& method, const std::string& path, const Json& body = nullptr) const;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace talvo::testing
