/*
 * Starts the talvo binary with --serve as a child process and talks to it over loopback HTTP. The
 * constructor writes the data files, builds the environment, forks, then blocks until the child
 * prints its URL, from which it cuts the host name, port and token. Commands then pass through raw
 * on one shared client, with call and call_bytes adding the token. Either stop or wait_for_exit
 * reaps the child and sets pid_ to -1, so a later call to either returns at once.
 */
#include "support/serve_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace talvo::testing {

ServeProcess::ServeProcess(std::map<std::string, std::string> data_files,
                           std::map<std::string, std::string> environment, int port) {
  const auto data_dir = this->data_dir();
  std::filesystem::create_directories(data_dir);
  for (const auto& [name, content] : data_files) {
    // A name may contain folders, so its parent is made first; the files must be in place before
    // the child starts.
    std::filesystem::create_directories((data_dir / name).parent_path());
    std::ofstream(data_dir / name, std::ios::binary) << content;
  }

  // Everything the child needs is made before the fork: a child of a process with threads (the
  // fakes) may only make async-signal-safe calls, or it can hang on a lock another thread held.
  // A test's own values win over the private folders.
  environment.try_emplace("HOME", home_.path().string());
  environment.try_emplace("XDG_DATA_HOME", (home_.path() / "data").string());
  environment.try_emplace("XDG_CONFIG_HOME", (home_.path() / "config").string());
  environment.try_emplace("XDG_CACHE_HOME", (home_.path() / "cache").string());
  std::vector<std::string> entries;
  // Inherited variables that the map also names are skipped, so no name reaches the child with two
  // values.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!environment.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (const auto& [k, v] : environment) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of entries, which must not grow or change from here until
  // execve.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string port_text = std::to_string(port);
  // For port 0 the null in third place ends the argument list right after --serve, and port_text
  // behind it is not seen.
  char* const argv[] = {const_cast<char*>(TALVO_BINARY), const_cast<char*>("--serve"),
                        port != 0 ? const_cast<char*>("--port") : nullptr, port_text.data(), nullptr};

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execve(TALVO_BINARY, argv, envp.data());
    _exit(127);
  }
  // Lets the read loop see end of file if the child exits before it prints a whole line.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // http://<name>.localhost:<port>/?token=<token>
  const std::string scheme = "http://";
  const auto token_at = line.find("/?token=");
  // Searching back from the token finds the port's colon. If the line has no port, it finds the
  // one in http: at index 4, which the check against the scheme's length of 7 rejects.
  const auto colon = line.rfind(':', token_at);
  if (line.rfind(scheme, 0) != 0 || token_at == std::string::npos || colon == std::string::npos ||
      colon < scheme.size()) {
    stop();
    throw std::runtime_error("talvo --serve printed: " + line);
  }
  url_ = line;
  host_name_ = line.substr(scheme.size(), colon - scheme.size());
  port_ = std::stoi(line.substr(colon + 1, token_at - colon - 1));
  // 8 is the length of "/?token="; the token is the rest of the line.
  token_ = line.substr(token_at + 8);
  // Comes last because client() needs the port and host name set above.
  client_ = std::make_unique<httplib::Client>(client());
}

ServeProcess::~ServeProcess() { stop(); }

httplib::Client ServeProcess::client() const {
  // A browser sends the run's name to loopback; so does the client, naming it in each request.
  httplib::Client client("127.0.0.1", port_);
  client.set_default_headers({{"Host", host()}});
  client.set_read_timeout(120, 0);
  return client;
}

// Returns the raw wait status, to be read with WIFEXITED and its kin, or -1 when no child is left
// to stop.
int ServeProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// Sends no signal, so it blocks until the child ends by itself.
int ServeProcess::wait_for_exit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// Throws only when no response arrives. An HTTP error status comes back as a normal result, which
// lets tests check refusals. For GET, the body and content type are ignored.
IpcResult ServeProcess::raw(const std::string& method, const std::string& path, const httplib::Headers& headers,
                            const std::string& body, const std::string& content_type) {
  httplib::Result res = method == "GET" ? client_->Get(path.c_str(), headers)
                                        : client_->Post(path.c_str(), headers, body, content_type.c_str());
  if (!res) throw std::runtime_error("request failed: " + httplib::to_string(res.error()));
  return IpcResult{res->status, res->get_header_value("Content-Type"), res->body,
                   res->get_header_value("X-Talvo-Error-Code")};
}

IpcResult ServeProcess::call(const std::string& command, const std::string& json_body) {
  return raw("POST", "/ipc/" + command, {{"x-talvo-token", token_}}, json_body, "application/json");
}

IpcResult ServeProcess::call_bytes(const std::string& command, const std::string& bytes,
                                   const httplib::Headers& headers) {
  httplib::Headers all = headers;
  // Headers is a multimap, so the token is added beside whatever the caller passed and replaces
  // nothing.
  all.emplace("x-talvo-token", token_);
  return raw("POST", "/ipc/" + command, all, bytes, "application/octet-stream");
}

}  // namespace talvo::testing
