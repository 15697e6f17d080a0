#pragma once
#include <filesystem>

#include "ota/ota_state.hpp"

namespace talvo {

// A bundle fits the running program when it was built for this interface and this embedded
// bundle, and is newer than the embedded bundle.
bool bundle_fits(const Bundle& bundle, std::uint64_t embedded_build);

// Makes the staged bundle active, on trial. During a trial the bundle on trial is dropped and
// `previous` kept; otherwise the active bundle becomes `previous`. Needs a staged bundle.
void promote_staged(OtaState& state);

// Start-up: reads ota/state.json from the data folder, drops bundles that do not fit, rolls a
// bundle whose page never confirmed it back, promotes a staged bundle, saves, installs the
// result for the asset provider and starts the clean-up of unlisted store files.
void load_ota_state(const std::filesystem::path& data_dir);

// Deletes every entry of folder/files whose name no bundle of the state lists.
void prune_bundle_files(const std::filesystem::path& folder, const OtaState& state);

// Waits until the start-up clean-up has finished (at once when none was started), so a check
// never writes a file the clean-up could still delete.
void wait_for_prune(const OtaAssetState& record);

}  // namespace talvo
