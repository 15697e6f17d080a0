#include "ota/ota_state.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/json_text.hpp"

namespace talvo {

namespace {
std::mutex g_record_mutex;
std::shared_ptr<OtaAssetState> g_record;
}  // namespace

std::shared_ptr<OtaAssetState> ota_asset_state() {
  std::lock_guard lock(g_record_mutex);
  return g_record;
}

bool set_ota_asset_state(std::shared_ptr<OtaAssetState> record) {
  std::lock_guard lock(g_record_mutex);
  if (g_record) return false;
  g_record = std::move(record);
  return true;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::uint64_t embedded_build_from(const std::optional<std::string>& ota_json) {
  if (!ota_json) return 0;
  auto parsed = parse_strict_object(*ota_json);
  if (!parsed) return 0;
  auto it = parsed->find("build");
  if (it == parsed->end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

std::optional<std::string> OtaAssetProvider::get(std::string_view path) const {
  std::string hash;
  {
    std::shared_lock lock(record_->lock);
    const auto& active = record_->state.active;
    if (!active) return record_->embedded->get(path);
    const auto listed = active->files.find(asset_key(path));
    if (listed == active->files.end()) return std::nullopt;
    hash = listed->second;
  }
  if (!record_->folder) return std::nullopt;
  // The hash names a file in the store; anything but a plain hex digest could name another.
  if (!is_sha256_hex(hash)) return record_->embedded->get(path);
  std::ifstream in(*record_->folder / "files" / hash, std::ios::binary);
  std::ostringstream bytes;
  if (in && (bytes << in.rdbuf())) return std::move(bytes).str();
  return record_->embedded->get(path);
}

std::optional<std::string> OtaAssetProvider::get_brotli(std::string_view path) const {
  std::shared_lock lock(record_->lock);
  if (record_->state.active) return std::nullopt;
  return record_->embedded->get_brotli(path);
}

std::vector<std::string> OtaAssetProvider::list() const { return record_->embedded->list(); }

std::vector<std::string> OtaAssetProvider::csp_hashes(std::string_view html_path) const {
  return record_->embedded->csp_hashes(html_path);
}

std::atomic<std::uint8_t>& app_update_phase() {
  static std::atomic<std::uint8_t> phase{0};
  return phase;
}

}  // namespace talvo
