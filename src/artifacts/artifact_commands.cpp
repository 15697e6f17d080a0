#include "artifacts/artifact_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.hpp"
#include "artifacts/artifact_access.hpp"
#include "artifacts/artifact_store.hpp"
#include "artifacts/input_import.hpp"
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

// The body as raw bytes; a JSON body counts only as an array of integers 0 to 255. Raw
// bodies are viewed in place, never copied.
Result<std::string_view> body_bytes(const CommandCall& call, std::string& decoded) {
  if (const auto* raw = std::get_if<RawBody>(&call.payload)) return std::string_view(raw->bytes);
  const Json& json = std::get<Json>(call.payload);
  const auto refused = [] { return std::unexpected(AppError::msg("Expected the file's bytes.")); };
  if (!json.is_array()) return refused();
  decoded.reserve(json.size());
  for (const Json& element : json) {
    if (!element.is_number_integer()) return refused();
    if (element.is_number_unsigned() ? element.get<std::uint64_t>() > 255
                                     : (element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255)) {
      return refused();
    }
    decoded.push_back(static_cast<char>(element.get<std::int64_t>()));
  }
  return std::string_view(decoded);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return std::unexpected(IoFailure::from_errno(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoFailure::from_errno(errno));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + kFileChunk);  // the file grew meanwhile
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoFailure::from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<void> copy_contents(int from, int to) {
  std::vector<char> buffer(kFileChunk);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoFailure::from_errno(errno));
    if (n == 0) return {};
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
  std::string decoded;
  auto bytes = body_bytes(call, decoded);
  if (!bytes) return reject(bytes.error());
  const auto content_type = usable_header(call, "x-talvo-content-type");
  auto stored = store_artifact_bytes(*folder, *bytes, extension, content_type);
  if (!stored) return reject(stored.error());
  return Reply::json(stored_artifact_json(*stored));
}

Outcome cmd_read_artifact(CommandContext& context) {
  auto source = check_inside_app_folder(context.state->data_dir, context.args.text("path"));
  if (!source) return reject(source.error());
  auto bytes = read_whole_file(*source);
  if (!bytes) return reject(bytes.error());
  return Reply::bytes(std::move(*bytes));
}

Outcome cmd_export_artifact(CommandContext& context) {
  auto source = check_inside_app_folder(context.state->data_dir, context.args.text("path"));
  if (!source) return reject(source.error());
  const std::string& dest = context.args.text("dest");
  if (canonical_or_none(dest) == *source) return Reply::null();
  // The page may write only where the user chose in the save dialog.
  const UniqueFd from(::open(source->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return reject(IoFailure::from_errno(errno));
  auto to = open_picked(dest, PickedFor::Writing);
  if (!to) return reject(to.error());
  if (auto copied = copy_contents(from.get(), to->get()); !copied) return reject(copied.error());
  return Reply::null();
}

Outcome cmd_add_input_node(CommandContext& context) {
  auto node = import_input_file(*context.state, context.args.text("projectId"), context.args.text("path"));
  if (!node) return reject(node.error());
  return Reply::json_text(write_node(*node));
}

}  // namespace talvo
