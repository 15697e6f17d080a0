#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace talvo::seams {

// Test-only seams. In a build without TALVO_TEST_SEAMS every function here does nothing and
// answers "no seam", whatever the environment holds.
inline constexpr bool kCompiledIn =
#ifdef TALVO_TEST_SEAMS
    true;
#else
    false;
#endif

// TALVO_TEST_CONNECT_TO (entries of CURLOPT_CONNECT_TO, separated by ',') and
// TALVO_TEST_CA_FILE (a certificate authority to trust): lets tests send allow-listed
// https hosts to a local fake with a test certificate. Every outbound client applies it to
// every transfer. While the map is set, a transfer may connect to loopback addresses only, so
// a test can never reach past this machine, whatever host or proxy it names.
// Keep the answer alive until the transfer ends: libcurl keeps the host map by pointer.
class NetworkSeams {
 public:
  NetworkSeams() = default;
  NetworkSeams(const NetworkSeams&) = delete;
  NetworkSeams& operator=(const NetworkSeams&) = delete;
  ~NetworkSeams();
  friend void apply_network(CURL* curl, NetworkSeams& keep);

 private:
  curl_slist* connect_to_ = nullptr;
  std::string ca_file_;
};
void apply_network(CURL* curl, NetworkSeams& keep);

// TALVO_TEST_SIGN_IN_PORTS: the ports the browser sign-in listens on, "p1,p2,...", in place
// of the fixed list, so tests use free ports and never wait for one another. Nullopt when not
// set or not a list of ports.
std::optional<std::vector<std::uint16_t>> sign_in_ports();

// TALVO_TEST_DIALOG_ANSWERS: a file of JSON lines, one scripted dialog answer per line,
// taken in order. Answers the next one, or nullopt when no script is set. The answer "show"
// lets that dialog open for real.
std::optional<std::string> next_dialog_answer();

// TALVO_TEST_RECORD_DIR: where the recording notifier writes what it would have shown (one
// JSON line per notification in notifications.jsonl) and the scripted dialogs write the
// options they were opened with (dialogs.jsonl). Nullopt when not recording.
std::optional<std::string> record_dir();
void record(const std::string& file_name, const std::string& json_line);

// TALVO_TEST_UPDATE_PUBLIC_KEY: the update public key tests sign with, in place of the built-in one.
std::optional<std::string> update_public_key();

// TALVO_TEST_POSTHOG_KEY: the product-analytics key the page gets in place of the built-in one.
std::optional<std::string> product_analytics_key();

}  // namespace talvo::seams
