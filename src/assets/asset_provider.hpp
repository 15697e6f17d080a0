#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// Serves the web application's files by path (with a leading '/').
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual std::optional<std::string> get(std::string_view path) const = 0;
  virtual std::vector<std::string> list() const = 0;
  // Content-security hashes of the inline scripts of an HTML file.
  virtual std::vector<std::string> csp_hashes(std::string_view html_path) const = 0;
  // The file brotli-compressed, when the provider keeps it that way (saves compressing it
  // again for a browser); nothing otherwise.
  virtual std::optional<std::string> get_brotli(std::string_view) const { return std::nullopt; }
};

// The files built into the executable, decompressed on request.
class EmbeddedAssets final : public AssetProvider {
 public:
  std::optional<std::string> get(std::string_view path) const override;
  std::vector<std::string> list() const override;
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
  std::optional<std::string> get_brotli(std::string_view path) const override;
};

// A placeholder that holds nothing.
class EmptyAssets final : public AssetProvider {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> list() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

// Asset keys begin with '/'; a bare "ota.json" names the same file as "/ota.json".
std::string asset_key(std::string_view path);

// True for a path the page may navigate to (no extension in its last part, not under
// "/assets/"); every other path names a file.
bool is_page_path(std::string_view path);

// Where a request path is looked up, in order: a file path only as itself; a page path as
// itself, then path + ".html", then path + "/index.html", then "index.html".
std::vector<std::string> asset_candidates(std::string_view request_path);

// Looks a request path up the way the shell does (asset_candidates). Answers the path found and
// its bytes.
struct ResolvedAsset {
  std::string path;
  std::string bytes;
};
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view request_path);

// Content type for a served file, by its extension.
std::string content_type_for(std::string_view path);

// True for a file whose name carries a hash of its content, so the bytes at that path never
// change: everything the web build writes under "/assets/", and the FFmpeg files, which it
// names "<name>-<16 hex digits>.<extension>" under "/ffmpeg/".
bool is_content_hashed(std::string_view path);

// Cache-Control of an asset answer: a hashed file is kept for good (a new bundle names its files
// anew); anything else, the page above all, is fetched again each time so updates are seen.
inline constexpr std::string_view kImmutableCaching = "public, max-age=31536000, immutable";
inline constexpr std::string_view kNoCaching = "no-store";
std::string_view asset_cache_control(std::string_view path);

}  // namespace talvo
