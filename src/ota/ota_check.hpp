#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "ota/ota_state.hpp"

namespace talvo {

class HttpClient;

// The answer of a check that has a bundle staged.
struct BundleSummary {
  std::uint64_t build = 0;
  std::string version;
  std::string notes;
};

// The largest feed body the check reads; a bigger one is a body error.
inline constexpr std::size_t kFeedBodyLimit = std::size_t{1} << 20;

std::optional<BundleSummary> staged_summary(OtaAssetState& record);

// One live-update check: reads the signed feed, downloads the files the program cannot
// already serve into folder/files, stages the bundle and saves the state. Failures are Msg
// texts.
Result<std::optional<BundleSummary>> run_ota_check(const std::filesystem::path& folder, const std::string& api_base,
                                                   OtaAssetState& record, const HttpClient& client);

}  // namespace talvo
