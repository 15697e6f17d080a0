#include "artifacts/artifact_store.hpp"

#include <system_error>

namespace talvo {

bool is_project_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> artifact_folder(const std::filesystem::path& data_dir,
                                              std::optional<std::string_view> project_id) {
  if (!project_id || project_id->empty()) return data_dir / "artifacts";
  if (!is_project_id(*project_id)) return std::unexpected(AppError::msg(std::string(kNotAProject)));
  return data_dir / "projects" / std::string(*project_id) / "artifacts";
}

std::string clean_extension(std::string_view text) {
  if (text.empty() || text.size() > 10) return "bin";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "bin";
    out.push_back(c);
  }
  return out;
}

std::string artifact_kind(std::optional<std::string_view> content_type, std::string_view extension) {
  if (content_type) {
    static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
        {"image/", "image"}, {"video/", "video"}, {"audio/", "audio"}, {"text/", "text"}, {"model/", "3d"}};
    for (const auto& [prefix, kind] : kFamilies) {
      if (content_type->starts_with(prefix)) return std::string(kind);
    }
  }
  std::string ext(extension);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"png", "image"},  {"jpg", "image"},  {"jpeg", "image"}, {"webp", "image"}, {"gif", "image"}, {"bmp", "image"},
      {"tif", "image"},  {"tiff", "image"}, {"avif", "image"}, {"mp4", "video"},  {"mov", "video"}, {"webm", "video"},
      {"mkv", "video"},  {"m4v", "video"},  {"mp3", "audio"},  {"wav", "audio"},  {"m4a", "audio"}, {"ogg", "audio"},
      {"flac", "audio"}, {"aac", "audio"},  {"glb", "3d"},     {"gltf", "3d"},    {"obj", "3d"},    {"fbx", "3d"},
      {"ply", "3d"},     {"stl", "3d"},     {"usdz", "3d"},    {"md", "text"},    {"txt", "text"},  {"srt", "text"},
      {"vtt", "text"},   {"json", "text"}};
  for (const auto& [known, kind] : kByExtension) {
    if (ext == known) return std::string(kind);
  }
  return "file";
}

Result<void> make_artifact_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(IoFailure::from_error_code(ec));
  return {};
}

namespace {

std::filesystem::path stored_name(const std::filesystem::path& folder, const std::string& digest,
                                  std::string_view extension) {
  return folder / (digest.substr(0, 16) + "." + std::string(extension));
}

StoredArtifact answer(std::filesystem::path path, std::string digest, std::string_view extension,
                      std::optional<std::string_view> content_type) {
  return StoredArtifact{std::move(path), std::move(digest), artifact_kind(content_type, extension)};
}

}  // namespace

Result<StoredArtifact> store_artifact_bytes(const std::filesystem::path& folder, std::string_view bytes,
                                            std::string_view extension, std::optional<std::string_view> content_type) {
  TRY(make_artifact_folder(folder));
  std::string digest = sha256_hex(bytes);
  std::filesystem::path target = stored_name(folder, digest, extension);
  // A name that is taken counts only when it really holds these bytes: a partial file left
  // by another writer, or anything else under the name, is replaced.
  if (regular_file_sha256(target) != digest) {
    auto pending = TRY(PendingFile::create(folder));
    TRY(pending.write(bytes));
    TRY(pending.commit(target));
  }
  return answer(std::move(target), std::move(digest), extension, content_type);
}

Result<StoredArtifact> store_artifact_pieces(const std::filesystem::path& folder,
                                             const std::function<Result<void>(const ArtifactPieceTaker&)>& feed,
                                             std::string_view extension, std::optional<std::string_view> content_type) {
  TRY(make_artifact_folder(folder));
  auto pending = TRY(PendingFile::create(folder));
  // Each piece is hashed while it is written.
  OverlappedSha256 hash;
  auto fed = feed([&](std::string_view piece) -> Result<void> {
    hash.start(piece);
    auto written = pending.write(piece);
    hash.wait();
    return written;
  });
  if (!fed) return std::unexpected(fed.error());
  return store_pending_artifact(folder, std::move(pending), hash.finish_hex(), extension, content_type);
}

Result<StoredArtifact> store_pending_artifact(const std::filesystem::path& folder, PendingFile pending,
                                              const std::string& digest, std::string_view extension,
                                              std::optional<std::string_view> content_type) {
  std::filesystem::path target = stored_name(folder, digest, extension);
  if (regular_file_sha256(target) != digest) {
    TRY(pending.commit(target));
  }
  return answer(std::move(target), digest, extension, content_type);
}

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xe  ? 3
                             : (byte >> 3) == 0x1e ? 4
                                                   : 0;
  if (length == 0 || i + length > text.size()) return 0;
  std::uint32_t code = length == 1 ? byte : length == 2 ? (byte & 0x1f) : length == 3 ? (byte & 0x0f) : (byte & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t length = utf8_sequence(raw, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, length);
      i += length;
    }
  }
  return out;
}

OrderedJson stored_artifact_json(const StoredArtifact& artifact) {
  OrderedJson json = OrderedJson::object();
  json["path"] = path_text(artifact.path);
  json["hash"] = artifact.hash;
  json["kind"] = artifact.kind;
  return json;
}

}  // namespace talvo
