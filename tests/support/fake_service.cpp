/*
 * Runs a scripted HTTP service as a Node child process and steers it from the test. The
 * constructor learns the port from the child's first output line; after that, scripting, recorded
 * requests and state go through admin, which throws unless the answer is 200. Those records live
 * in the child and are fetched anew at each call, while the object keeps just the pid, the port
 * and the write end of the child's stdin.
 */
#include "support/fake_service.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <httplib.h>

namespace talvo::testing {

namespace {

// Unset optionals, a zero delay and an empty drop or gate are left out of the message. A body set
// to JSON null is still sent, because the check is for presence.
Json reply_json(const FakeReply& reply) {
  Json out = {{"route", reply.route}, {"status", reply.status}, {"headers", reply.headers}, {"times", reply.times}};
  if (reply.method) out["method"] = *reply.method;
  if (reply.body) out["body"] = *reply.body;
  if (reply.raw) out["raw"] = *reply.raw;
  if (reply.delay_ms > 0) out["delayMs"] = reply.delay_ms;
  if (!reply.drop.empty()) out["drop"] = reply.drop;
  if (!reply.gate.empty()) out["gate"] = reply.gate;
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view lower_case_name) const {
  const auto it = headers.find(std::string(lower_case_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

FakeService::FakeService() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    // The child must drop its own copy of the write end, or its stdin could never reach end of
    // file.
    close(in[1]);
    close(out[0]);
    close(out[1]);
    const std::string script = std::string(TALVO_SOURCE_DIR) + "/fakes/service.mjs";
    execlp("node", "node", script.c_str(), "--watch-stdin", static_cast<char*>(nullptr));
    // Reached only when execlp fails. The parent then reads an empty line and throws below.
    _exit(127);
  }
  close(in[0]);
  // With this copy left open, the read loop would wait forever if the child died without printing
  // a line.
  close(out[1]);
  stdin_fd_ = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // The false makes bad JSON come back as a discarded value instead of an exception, so that case
  // also passes through the cleanup below.
  const Json ready = Json::parse(line, nullptr, false);
  if (ready.is_discarded() || !ready.contains("port")) {
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    shut_down();
    throw std::runtime_error("fake service printed: " + line);
  }
  port_ = ready["port"].get<int>();
}

FakeService::~FakeService() { shut_down(); }

// Safe to repeat: both members are reset to -1 and checked first. waitpid reaps the child, so no
// zombie is left.
void FakeService::shut_down() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string FakeService::config_json() const { return to_json_text(Json{{"api_url", url()}}); }

// Any method other than GET or DELETE is sent as POST, and only POST carries the body.
Json FakeService::admin(const std::string& method, const std::string& path, const Json& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30, 0);
  httplib::Result res = method == "GET"      ? client.Get(path.c_str())
                        : method == "DELETE" ? client.Delete(path.c_str())
                                             : client.Post(path.c_str(), to_json_text(body), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("fake service admin call failed: " + path);
  return Json::parse(res->body);
}

void FakeService::queue(const FakeReply& reply) { admin("POST", "/__admin/replies", reply_json(reply)); }
void FakeService::set_default(const FakeReply& reply) { admin("POST", "/__admin/defaults", reply_json(reply)); }
void FakeService::release(const std::string& gate) { admin("POST", "/__admin/release", Json{{"gate", gate}}); }
void FakeService::clear_requests() { admin("DELETE", "/__admin/requests"); }
void FakeService::reset() { admin("POST", "/__admin/reset", Json::object()); }
Json FakeService::state() const { return admin("GET", "/__admin/state"); }
void FakeService::set_state(const Json& members) { admin("POST", "/__admin/state", members); }

std::vector<RecordedRequest> FakeService::requests() const {
  std::vector<RecordedRequest> out;
  for (const auto& item : admin("GET", "/__admin/requests")) {
    RecordedRequest request;
    request.method = item["method"].get<std::string>();
    request.path = item["path"].get<std::string>();
    for (const auto& [name, value] : item["headers"].items()) request.headers[name] = value.get<std::string>();
    request.body = item["body"].get<std::string>();
    request.json = item["json"];
    out.push_back(std::move(request));
  }
  return out;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view route) const {
  std::vector<RecordedRequest> out;
  for (auto& request : requests()) {
    // Without a '?', find gives npos and substr keeps the whole path. /api/me?x=1 becomes /api/me
    // and matches the route me.
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (path == "/api/" + std::string(route)) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace talvo::testing
