#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "ota/ota_state.hpp"

namespace talvo {

// The feed's reply: the manifest's text and base64 of its minisign signature file.
struct Feed {
  std::string manifest;
  std::string signature;
};

// One file of a bundle in a manifest.
struct FileEntry {
  std::string sha256;
  std::uint64_t size = 0;
};

// A bundle as the feed describes it.
struct Manifest {
  std::uint64_t build = 0;
  std::uint32_t abi = 0;
  std::string version;
  std::string notes;
  std::string base;
  std::map<std::string, FileEntry> files;  // by asset path, in byte order
};

// The installer-update endpoint's answer: a newer installer, the address it is fetched from
// and standard base64 of its minisign signature file.
struct InstallerOffer {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};

// Strict readers: one JSON object, no byte-order mark, nothing after it, keys matched exactly
// and unknown ones skipped, no member given twice (except paths in `files`: the last wins),
// integers without sign, fraction or exponent within their width, texts never null.
// The failure is the reader's description of the fault.
Result<Feed> read_feed(std::string_view text);
Result<Manifest> read_manifest(std::string_view text);
Result<InstallerOffer> read_installer_offer(std::string_view text);
// A state.json text, or nothing when it is unreadable (a hash that could not name a file
// makes it unreadable too).
std::optional<OtaState> read_ota_state(std::string_view text);

// The state as state.json holds it: compact, keys in the record's order, paths in byte order.
std::string ota_state_text(const OtaState& state);

// Reads folder/state.json; missing or unreadable gives the empty state.
OtaState load_ota_state_file(const std::filesystem::path& folder);
// Writes folder/state.json through state.json.tmp (flushed, moved into place, folder
// flushed). Failures are ignored: the state in memory stays in force.
void save_ota_state(const std::filesystem::path& folder, const OtaState& state);

}  // namespace talvo
