#include "assets/asset_provider.hpp"

#include <algorithm>
#include <cctype>

#include <brotli/decode.h>

#include "assets/embedded_bundle.hpp"

namespace talvo {

namespace {

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out;
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  size_t available_in = file.size;
  const uint8_t* next_in = file.data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[1 << 16];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::string asset_key(std::string_view path) {
  return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}

namespace {

const EmbeddedFile* find_embedded(std::string_view key) {
  const std::string path = asset_key(key);
  const auto files = embedded_bundle_files();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedFile* file = find_embedded(key);
  if (!file) return std::nullopt;
  return decompress(*file);
}

std::optional<std::string> EmbeddedAssets::get_brotli(std::string_view key) const {
  const EmbeddedFile* file = find_embedded(key);
  if (!file) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(file->data), file->size);
}

std::vector<std::string> EmbeddedAssets::list() const {
  std::vector<std::string> out;
  for (const auto& f : embedded_bundle_files()) out.emplace_back(f.path);
  return out;
}

bool is_page_path(std::string_view path) {
  if (path.starts_with("/assets/")) return false;
  const auto last = path.rfind('/');
  const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  return name.find('.') == std::string_view::npos;
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // A missing script or stylesheet must fail as one: answered with the page, WebKit reports an
  // error for it while other engines quietly accept it.
  if (!is_page_path(path)) return {path};
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return {path, trimmed + ".html", (trimmed == "/" ? "" : trimmed) + "/index.html", "/index.html"};
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view request_path) {
  for (auto& candidate : asset_candidates(request_path)) {
    if (auto bytes = provider.get(candidate)) return ResolvedAsset{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Among video and sound, only what the window's player decodes: a type left out is served as
  // plain bytes, kept and saved but never handed to a player.
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
      {"map", "application/json"},
      {"glb", "model/gltf-binary"},
      {"mp4", "video/mp4"},
      {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"},
      {"mpg", "video/mpeg"},
      {"mpeg", "video/mpeg"},
      {"ogv", "video/ogg"},
      {"3gp", "video/3gpp"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      // Opus in Ogg, which the web view plays under the Ogg type only.
      {"opus", "audio/ogg"},
      {"weba", "audio/webm"},
      // The web view knows AIFF by its older name only.
      {"aif", "audio/x-aiff"},
      {"aiff", "audio/x-aiff"},
      {"mka", "audio/x-matroska"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

bool is_content_hashed(std::string_view path) {
  if (path.starts_with("/assets/")) return path.size() > 8;
  if (!path.starts_with("/ffmpeg/")) return false;
  const std::string_view name = path.substr(8);
  const auto dot = name.rfind('.');
  constexpr std::size_t kHashDigits = 16;
  if (name.find('/') != std::string_view::npos || dot == std::string_view::npos || dot < kHashDigits + 2) return false;
  const std::string_view hash = name.substr(dot - kHashDigits, kHashDigits);
  return name[dot - kHashDigits - 1] == '-' && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string_view asset_cache_control(std::string_view path) {
  return is_content_hashed(path) ? kImmutableCaching : kNoCaching;
}

}  // namespace talvo
