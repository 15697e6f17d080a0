#include "ota/ota_state.hpp"

#include <mutex>

#include "app/json_text.hpp"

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

std::uint64_t embedded_build_from(const std::optional<std::string>& ota_json) {
  if (!ota_json) return 0;
  auto parsed = parse_strict_object(*ota_json);
  if (!parsed) return 0;
  auto it = parsed->find("build");
  if (it == parsed->end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

std::optional<std::string> OtaAssetProvider::get(std::string_view path) const {
  // Live-update bundles are served once updates are built; until then the embedded files.
  return record_->embedded->get(path);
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
