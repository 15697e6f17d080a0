#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/json_text.hpp"
#include "base/durable_file.hpp"

namespace talvo {

// A stored file: its absolute path, the whole SHA-256 of its bytes and its kind
// ("image", "video", "audio", "text", "3d" or "file").
struct StoredArtifact {
  std::filesystem::path path;
  std::string hash;
  std::string kind;
};

inline constexpr std::string_view kNotAProject = "That is not a project.";

// 1 to 64 bytes of ASCII letters, digits, '-' and '_'.
bool is_project_id(std::string_view id);

// <data>/projects/<id>/artifacts, or <data>/artifacts for no (or an empty) project id.
// Creates nothing.
Result<std::filesystem::path> artifact_folder(const std::filesystem::path& data_dir,
                                              std::optional<std::string_view> project_id);

// Lower-cased when 1 to 10 characters of a-z and 0-9 after lower-casing, otherwise "bin".
std::string clean_extension(std::string_view text);

// The content type's family decides; without one that names a media family, the extension.
std::string artifact_kind(std::optional<std::string_view> content_type, std::string_view extension);

// Stores bytes under "<first 16 hex digits of their SHA-256>.<extension>" in folder, which is
// created when missing. A regular file already there with the same content is kept untouched.
Result<StoredArtifact> store_artifact_bytes(const std::filesystem::path& folder, std::string_view bytes,
                                            std::string_view extension, std::optional<std::string_view> content_type);

// Stores a body that arrives in pieces: `feed` hands each piece to the given taker, which
// hashes it and writes it to a pending file; the complete file is then moved into place as
// above. A feed that fails part-way leaves no file behind.
using ArtifactPieceTaker = std::function<Result<void>(std::string_view)>;
Result<StoredArtifact> store_artifact_pieces(const std::filesystem::path& folder,
                                             const std::function<Result<void>(const ArtifactPieceTaker&)>& feed,
                                             std::string_view extension, std::optional<std::string_view> content_type);

// Moves a fully written pending file, whose content hashes to digest, into place the same way.
Result<StoredArtifact> store_pending_artifact(const std::filesystem::path& folder, PendingFile pending,
                                              const std::string& digest, std::string_view extension,
                                              std::optional<std::string_view> content_type);

// Creates the artifact folder with its parents.
Result<void> make_artifact_folder(const std::filesystem::path& folder);

bool is_utf8(std::string_view text);

// A native path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// {path, hash, kind} in this order.
OrderedJson stored_artifact_json(const StoredArtifact& artifact);

}  // namespace talvo
