#include "ota/ota_lifecycle.hpp"

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ota/ota_records.hpp"

namespace talvo {

bool bundle_fits(const Bundle& bundle, std::uint64_t embedded_build) {
  return bundle.abi == 1 && bundle.embedded_build == embedded_build && bundle.build > embedded_build;
}

void promote_staged(OtaState& state) {
  Bundle taken = std::move(*state.staged);
  state.staged.reset();
  if (!state.trial) state.previous = std::move(state.active);
  state.active = std::move(taken);
  state.trial = state.tried = true;
}

void load_ota_state(const std::filesystem::path& data_dir) {
  const auto record = ota_asset_state();
  if (!record) return;
  const auto folder = data_dir / "ota";
  std::error_code ec;
  std::filesystem::create_directories(folder / "files", ec);
  {
    std::unique_lock lock(record->lock);
    if (!record->folder) record->folder = folder;
  }
  const std::uint64_t embedded = record->embedded_build;
  OtaState state = load_ota_state_file(folder);
  if (state.staged && !bundle_fits(*state.staged, embedded)) state.staged.reset();
  if (state.previous && !bundle_fits(*state.previous, embedded)) state.previous.reset();
  if (!state.active || !bundle_fits(*state.active, embedded)) {
    state.active.reset();
    state.trial = state.tried = false;
  } else if (state.trial && state.tried) {
    // Loaded once on trial and never confirmed: its page did not start.
    state.rejected = std::max(state.rejected, state.active->build);
    state.active = std::move(state.previous);
    state.previous.reset();
    state.trial = state.tried = false;
  }
  if (state.staged) promote_staged(state);
  if (state.trial) state.tried = true;
  save_ota_state(folder, state);
  {
    std::unique_lock lock(record->lock);
    record->state = state;
  }
  auto done = std::make_shared<std::promise<void>>();
  record->pruned = done->get_future().share();
  std::thread([folder, state, done] {
    prune_bundle_files(folder, state);
    done->set_value();
  }).detach();
}

void prune_bundle_files(const std::filesystem::path& folder, const OtaState& state) {
  std::set<std::string> listed;
  for (const auto* slot : {&state.active, &state.previous, &state.staged}) {
    if (!*slot) continue;
    for (const auto& [path, hash] : (*slot)->files) listed.insert(hash);
  }
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder / "files", ec);
  if (ec) return;
  for (const auto& entry : entries) {
    if (listed.contains(entry.path().filename().string())) continue;
    std::error_code ignored;
    // A sub-folder is never removed; a link is removed as itself.
    if (entry.symlink_status(ignored).type() != std::filesystem::file_type::directory) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

void wait_for_prune(const OtaAssetState& record) {
  if (record.pruned.valid()) record.pruned.wait();
}

}  // namespace talvo
