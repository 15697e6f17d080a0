#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "assets/asset_provider.hpp"

namespace talvo {

// An installed live-update bundle.
struct Bundle {
  std::uint64_t build = 0;
  std::uint32_t abi = 0;
  std::uint64_t embedded_build = 0;
  std::string version;
  std::string notes;
  // Asset path ("/index.html") to the SHA-256 of its bytes, the file's name in the store.
  std::map<std::string, std::string> files;
};

// The live-update state; empty until a bundle is staged or applied.
struct OtaState {
  std::optional<Bundle> active;
  std::optional<Bundle> previous;
  std::optional<Bundle> staged;
  std::uint64_t rejected = 0;  // the highest build ever rolled back
  bool trial = false;
  bool tried = false;
};

// The process-wide live-update record, set once at start-up.
struct OtaAssetState {
  std::unique_ptr<AssetProvider> embedded;
  std::uint64_t embedded_build = 0;
  std::optional<std::filesystem::path> folder;  // set once by the setup hook
  mutable std::shared_mutex lock;               // guards state
  OtaState state;
  std::atomic<bool> check_running{false};
  // Manifest path to the SHA-256 of the embedded file there (none when there is none); only grows.
  std::mutex embedded_hashes_lock;
  std::map<std::string, std::optional<std::string>> embedded_hashes;
  // Ready once the start-up clean-up of the store has finished; set by the start-up load.
  std::shared_future<void> pruned;
};

// Answers null until start-up has set the record.
std::shared_ptr<OtaAssetState> ota_asset_state();
// Sets the record once; later calls are ignored and answer false.
bool set_ota_asset_state(std::shared_ptr<OtaAssetState> record);

// A SHA-256 digest as exactly 64 lower-case hexadecimal digits: the only text that may name
// a file in the store or end a download address.
bool is_sha256_hex(std::string_view text);

// The build number in an "ota.json" text, or 0 when it is missing or unreadable.
std::uint64_t embedded_build_from(const std::optional<std::string>& ota_json);

// The asset provider the page is served from: with an active live-update bundle exactly the
// paths it lists (read from the store in the live-update folder, or from the embedded copy
// when the stored file cannot be read); without one, the embedded files.
class OtaAssetProvider final : public AssetProvider {
 public:
  explicit OtaAssetProvider(std::shared_ptr<OtaAssetState> record) : record_(std::move(record)) {}
  std::optional<std::string> get(std::string_view path) const override;
  std::vector<std::string> list() const override;
  std::vector<std::string> csp_hashes(std::string_view html_path) const override;
  // The embedded copy's compressed bytes while no live-update bundle is active.
  std::optional<std::string> get_brotli(std::string_view path) const override;

 private:
  std::shared_ptr<OtaAssetState> record_;
};

// The installer-update phase: 0 idle, 1 busy; written by the installer-update task.
enum class UpdatePhase : std::uint8_t { Idle = 0, Busy = 1 };
std::atomic<std::uint8_t>& app_update_phase();

}  // namespace talvo
