#include "artifacts/artifact_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/app_state.hpp"
#include "artifacts/artifact_access.hpp"
#include "artifacts/artifact_store.hpp"
#include "artifacts/file_version.hpp"
#include "artifacts/input_import.hpp"
#include "keys/upload_format.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

// A header counts only when it is non-empty printable ASCII (tabs allowed).
std::optional<std::string> usable_header(const CommandCall& call, std::string_view name) {
  auto value = call.header(name);
  if (!value || value->empty()) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= 0x20 && byte <= 0x7e) || byte == '\t')) return std::nullopt;
  }
  return value;
}

// The file opened for its answer; the transport sends it in pieces, so a large file is never
// held in memory.
Result<std::shared_ptr<FileBody>> open_for_answer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoFailure::from_errno(errno));
  auto file = std::make_shared<FileBody>(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoFailure::from_errno(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoFailure::from_errno(EISDIR));
  file->size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// Copies to the end of the source and answers how many bytes that was.
Result<std::uint64_t> copy_contents(int from, int to) {
  std::vector<char> buffer(kFileChunk);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoFailure::from_errno(errno));
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n) - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(IoFailure::from_errno(errno));
      written += static_cast<std::size_t>(w);
    }
  }
}

std::optional<std::filesystem::path> canonical_or_none(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace

Outcome cmd_store_artifact(CommandContext& context) {
  const CommandCall& call = context.call;
  const std::string extension = clean_extension(usable_header(call, "x-talvo-ext").value_or("bin"));
  const auto project = usable_header(call, "x-talvo-project");
  auto folder = artifact_folder(context.state->data_dir, project);
  if (!folder) return reject(folder.error());
  const auto content_type = usable_header(call, "x-talvo-content-type");
  const auto* raw = std::get_if<RawBody>(&call.payload);
  auto stored = [&]() -> Result<StoredArtifact> {
    if (raw != nullptr && raw->stream != nullptr) {
      // A large body is hashed and written while it arrives, never held whole.
      return store_artifact_pieces(
          *folder, [&](const ArtifactPieceTaker& take) { return for_each_body_piece(call.payload, take); }, extension,
          content_type);
    }
    std::string decoded;
    auto bytes = TRY(invoke_body_bytes(call.payload, decoded));
    return store_artifact_bytes(*folder, bytes, extension, content_type);
  }();
  if (!stored) return reject(stored.error());
  return Reply::json(stored_artifact_json(*stored));
}

Outcome cmd_read_artifact(CommandContext& context) {
  auto source = check_inside_app_folder(context.state->data_dir, context.args.text("path"));
  if (!source) return reject(source.error());
  auto file = open_for_answer(*source);
  if (!file) return reject(file.error());
  return Reply::file_bytes(std::move(*file));
}

Outcome cmd_export_artifact(CommandContext& context) {
  auto source = check_inside_app_folder(context.state->data_dir, context.args.text("path"));
  if (!source) return reject(source.error());
  const std::string& dest = context.args.text("dest");
  if (canonical_or_none(dest) == *source) return Reply::null();
  // The page may write only where the user chose in the save dialog.
  const UniqueFd from(::open(source->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return reject(IoFailure::from_errno(errno));
  const auto opened = settled_file_version(from.get());
  if (!opened) return reject(IoFailure::from_errno(errno));
  auto saved = save_picked(dest, context.state->data_dir, [&](int to) -> Result<void> {
    const auto copied = TRY(copy_contents(from.get(), to));
    // A file cut short, grown, rewritten or replaced while it was read would replace the
    // user's file with a copy of no version that ever was.
    if (copied != opened->size || !still_same_version(from.get(), *source, *opened)) {
      return std::unexpected(AppError::msg(std::string(kSourceChangedWhileCopied)));
    }
    return {};
  });
  if (!saved) return reject(saved.error());
  return Reply::null();
}

Outcome cmd_add_input_node(CommandContext& context) {
  auto node = import_input_file(*context.state, context.args.text("projectId"), context.args.text("path"));
  if (!node) return reject(node.error());
  return Reply::json_text(write_node(*node));
}

}  // namespace talvo
