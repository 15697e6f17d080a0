#include "support/tls_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace talvo::testing {

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  (void)issuer_key;
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& dns_names) {
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Talvo Test CA", nullptr, nullptr, 1);
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, dns_names.empty() ? "localhost" : dns_names.front(), ca, ca_key, 2);
  std::string san;
  for (const auto& name : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
  add_extension(cert, ca, NID_basic_constraints, "CA:FALSE");
  add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
  add_extension(cert, ca, NID_subject_alt_name, san);
  add_extension(cert, ca, NID_authority_key_identifier, "keyid");
  X509_sign(cert, ca_key, EVP_sha256());

  write_pem(ca_file(), ca);
  write_pem(cert_file(), cert);
  write_key(key_file(), key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
}

TlsFake::TlsFake(const std::vector<std::string>& dns_names) : certs_(dns_names) {
  server_ = std::make_unique<httplib::SSLServer>(certs_.cert_file().c_str(), certs_.key_file().c_str());
  if (!server_->is_valid()) throw std::runtime_error("the TLS fake could not load its certificate");
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.get_header_value("Host"), req.path, req.headers, req.body});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A busy machine may read a large reply slowly: the fake waits for it rather than cutting
  // the body short (the library's own limits are a few seconds).
  server_->set_read_timeout(std::chrono::minutes(10));
  server_->set_write_timeout(std::chrono::minutes(10));
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TlsFake::~TlsFake() {
  server_->stop();
  thread_.join();
}

std::vector<SeenRequest> TlsFake::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t TlsFake::requests_for(const std::string& host) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : seen_) {
    const auto name = r.host.substr(0, r.host.find(':'));
    if (name == host) ++n;
  }
  return n;
}

ConnectionTrap::ConnectionTrap(bool every_address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(every_address ? INADDR_ANY : INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) {
          ++connections_;
          ::close(client);
        }
      }
    }
  });
}

ConnectionTrap::~ConnectionTrap() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

}  // namespace talvo::testing
