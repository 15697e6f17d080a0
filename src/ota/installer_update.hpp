#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "base/json_text.hpp"
#include "ota/ota_records.hpp"

namespace talvo {

class HttpClient;

// What the installer updater works with: the built-in configuration's "updater" settings and
// the running program's version.
struct InstallerUpdaterSettings {
  std::string endpoint;    // an address holding {{target}}, {{arch}} and {{current_version}}
  std::string public_key;  // standard base64 of a minisign public-key file
  std::string current_version;
};

// The settings from the configuration's "updater" member (endpoints, pubkey).
Result<InstallerUpdaterSettings> installer_updater_settings(const OrderedJson& updater, std::string current_version);

// Whether `offered` is a version above `running` by semantic-version precedence; false when
// either does not read as a version.
bool is_newer_version(std::string_view offered, std::string_view running);

// What an installer's signed trusted comment says it is: name:value fields, each ended by one tab
// but the last, among them version, target and arch ("version:0.8.0\ttarget:linux\tarch:x86_64").
// A value runs to the next tab, spaces included.
struct SignedInstallerDetails {
  std::string version;
  std::string target;
  std::string arch;
};
// Nothing when one of the three is missing, empty or given twice, or when any field (an empty
// one between two tabs included) is not name:value.
std::optional<SignedInstallerDetails> read_signed_installer_details(std::string_view trusted_comment);

// The largest answer of the update endpoint and the largest installer the updater takes.
inline constexpr std::size_t kUpdateAnswerLimit = std::size_t{64} << 10;
inline constexpr std::uint64_t kInstallerSizeLimit = std::uint64_t{1} << 30;

// Reports of one download: once the answer's head has arrived (with the total length in bytes
// when the server gave it), then once per piece written.
struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::uint64_t chunk)> progress;
};

// How a verified installer is started and this program ended. The system's form starts the
// file with an argument vector, never through a shell, and ends the process with code 0;
// tests put a recorder in its place.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Starts argv[0] with exactly these arguments, in a session of its own so it outlives us.
  virtual Result<void> start(const std::vector<std::string>& argv) = 0;
  virtual void exit_program() = 0;
};
std::shared_ptr<InstallerLauncher> system_installer_launcher();

// The argument that asks the installer for its passive mode (progress only, no questions).
inline constexpr std::string_view kPassiveInstallArgument = "--passive";

class InstallerUpdater {
 public:
  InstallerUpdater(InstallerUpdaterSettings settings, std::shared_ptr<const HttpClient> client,
                   std::shared_ptr<InstallerLauncher> launcher);

  // The endpoint's address for this system and version.
  std::string endpoint_address() const;
  // A newer installer the endpoint offers (200), or nothing (204, or a version not above the
  // running one).
  Result<std::optional<InstallerOffer>> check() const;
  // Streams the offer's installer into a private folder of its own, hashing while writing and
  // refusing more than kInstallerSizeLimit bytes, and keeps it only when its signature verifies
  // with the update key. Answers the installer's path; nothing is left behind on failure.
  Result<std::filesystem::path> download(const InstallerOffer& offer, const DownloadObserver& observer = {}) const;
  // Starts a verified installer in passive mode and ends the program; answers only failures,
  // and then the installer's folder is gone. A started installer's folder is left to it; every
  // other folder this updater made (other offers' downloads, done or not) is removed first.
  Result<void> install(const std::filesystem::path& installer) const;

 private:
  struct Folders;
  Result<std::filesystem::path> make_folder() const;
  void remove_folder(const std::filesystem::path& folder) const;

  InstallerUpdaterSettings settings_;
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<InstallerLauncher> launcher_;
  std::shared_ptr<Folders> folders_;
};

// Removes a downloaded installer's private folder.
void discard_installer(const std::filesystem::path& installer);

// The endpoint template with the built-in service origin replaced by this run's service base
// (config.json's api_url); an empty base leaves no endpoint.
std::string endpoint_for_service(std::string_view endpoint, std::string_view built_in_base, std::string_view base);

// The installer updater the setup hook registers; null before that.
void register_installer_updater(std::shared_ptr<InstallerUpdater> updater);
std::shared_ptr<InstallerUpdater> installer_updater();

// The start-up task: asks once for a newer installer and, when there is one, downloads and
// starts it, which ends the program. The installer-update phase is busy meanwhile; every
// failure is silent and leaves it idle.
void run_update_check();

}  // namespace talvo
