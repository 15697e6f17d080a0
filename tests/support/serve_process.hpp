#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <httplib.h>

#include "support/temp_dir.hpp"

namespace talvo::testing {

// The answer of one command over the browser transport.
struct IpcResult {
  int status = 0;
  std::string content_type;
  std::string body;
  std::string error_code;  // a rejection's code, from its X-Talvo-Error-Code header
};

// Runs build/talvo --serve with its own data folder and calls it over HTTP, as the page does.
class ServeProcess {
 public:
  // Files to place in the app data folder before start (for example config.json).
  // `port`: served on with --port; 0: a port of the program's choice.
  explicit ServeProcess(std::map<std::string, std::string> data_files = {},
                        std::map<std::string, std::string> environment = {}, int port = 0);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // A client of its own for the run, naming the run's host in each request as a browser does.
  httplib::Client client() const;

  IpcResult call(const std::string& command, const std::string& json_body = "{}");
  IpcResult call_bytes(const std::string& command, const std::string& bytes, const httplib::Headers& headers = {});
  IpcResult raw(const std::string& method, const std::string& path, const httplib::Headers& headers,
                const std::string& body = "", const std::string& content_type = "application/json");

  int port() const { return port_; }
  // The run's host name under .localhost, and with its port: what the Host header names.
  const std::string& host_name() const { return host_name_; }
  std::string host() const { return host_name_ + ":" + std::to_string(port_); }
  // The page's origin, http://<name>.localhost:<port>.
  std::string origin() const { return "http://" + host(); }
  int pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }
  std::filesystem::path data_dir() const { return home_.path() / "data" / "app.talvo.desktop"; }
  // Sends SIGTERM and answers the exit status.
  int stop();
  // Waits until the program ends by itself and answers its wait status.
  int wait_for_exit();

 private:
  TempDir home_;
  int pid_ = -1;
  int port_ = 0;
  std::string host_name_;
  std::string token_;
  std::string url_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace talvo::testing
