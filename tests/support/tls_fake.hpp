#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/temp_dir.hpp"

namespace talvo::testing {

// A certificate authority made for one test run, and a server certificate it signed for the
// given DNS names (wildcards allowed). PEM files live in a temporary folder.
class TestCertificates {
 public:
  explicit TestCertificates(const std::vector<std::string>& dns_names);
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path cert_file() const { return dir_.path() / "server.pem"; }
  std::filesystem::path key_file() const { return dir_.path() / "server-key.pem"; }

 private:
  TempDir dir_;
};

// One request the fake received.
struct SeenRequest {
  std::string method;
  std::string host;  // the Host header, as the client sent it
  std::string path;
  httplib::Headers headers;
  std::string body;
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string get_header_value(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// An https server on 127.0.0.1 with a test certificate, standing in for the providers'
// hosts. Tests add handlers on server(); every request is logged before it is answered.
class TlsFake {
 public:
  explicit TlsFake(const std::vector<std::string>& dns_names);
  ~TlsFake();
  httplib::SSLServer& server() { return *server_; }
  int port() const { return port_; }
  std::string ca_file() const { return certs_.ca_file().string(); }
  std::vector<SeenRequest> requests() const;
  std::size_t requests_for(const std::string& host) const;

 private:
  TestCertificates certs_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// A TCP listener that only counts the connections it accepts: where requests that must never
// leave the program would land. Listens on 127.0.0.1, or on every address when asked.
class ConnectionTrap {
 public:
  explicit ConnectionTrap(bool every_address = false);
  ~ConnectionTrap();
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace talvo::testing
