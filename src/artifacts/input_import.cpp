#include "artifacts/input_import.hpp"

#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "state/app_state.hpp"
#include "base/json_text.hpp"
#include "artifacts/artifact_access.hpp"
#include "artifacts/artifact_store.hpp"
#include "artifacts/file_type.hpp"
#include "base/hex_text.hpp"
#include "store/ids_and_times.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The URL scheme at the start of text (without the ':'), or empty when text does not start with one.
std::string_view url_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The local path a file URL names, or nothing for one naming another machine's file.
std::optional<std::string> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(url.find(':') + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  std::string path = percent_decode_lenient(rest);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

AppError moved_away(const std::string& title) {
  return AppError::msg(title + " is no longer where it was picked from. Attach it again.");
}

// Opens the file a request may read: one the user picked in the open dialog, or one already
// stored. Every other path gets one refusal, whether or not anything is there.
Result<UniqueFd> open_readable(const std::filesystem::path& data_dir, const std::string& local,
                               const std::string& title) {
  if (picked_by_user(local, PickedFor::Reading)) {
    auto opened = open_picked(local);
    if (!opened && opened.error().cause<IoFailure>() && opened.error().cause<IoFailure>()->os_code == ENOENT) {
      return std::unexpected(moved_away(title));
    }
    return opened;
  }
  if (handed_out_by_dialog(local, PickedFor::Reading) && ::access(local.c_str(), F_OK) != 0 && errno == ENOENT) {
    return std::unexpected(moved_away(title));
  }
  auto stored = check_inside_app_folder(data_dir, local);
  if (!stored) {
    if (stored.error().display_text() != kOnlyOwnFiles) return std::unexpected(moved_away(title));
    return std::unexpected(stored.error());
  }
  const int fd = ::open(stored->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(moved_away(title));
    return std::unexpected(IoFailure::from_errno(errno));
  }
  return UniqueFd(fd);
}

struct ReadCopy {
  PendingFile file;
  std::string digest;
  std::string head;  // the leading bytes, for the sniffer
};

// Reads the file once, hashing it and writing it under a temporary name in folder as it goes,
// so a file of any size costs one buffer of memory.
Result<ReadCopy> copy_into(const UniqueFd& file, const std::filesystem::path& folder) {
  const int fd = file.get();
  std::vector<char> buffer(kFileChunk);
  Sha256 hash;
  std::string head;
  std::optional<PendingFile> pending;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoFailure::from_errno(errno));
    }
    // Nothing is created before the first read succeeds (a folder fails right there).
    if (!pending) {
      TRY(make_artifact_folder(folder));
      auto created = TRY(PendingFile::create(folder));
      pending.emplace(std::move(created));
    }
    if (n == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    hash.update(chunk);
    if (head.size() < kSniffWindow) head.append(chunk.substr(0, kSniffWindow - head.size()));
    TRY(pending->write(chunk));
  }
  return ReadCopy{std::move(*pending), hash.finish_hex(), std::move(head)};
}

}  // namespace

PickedSource resolve_picked_source(std::string_view text) {
  const std::string_view scheme = url_scheme(text);
  if (scheme.size() <= 1) return {std::string(text), std::nullopt};
  if (!equals_ignoring_case(scheme, "file")) return {std::nullopt, "cannot use a URL to load files on desktop and iOS"};
  auto local = file_url_path(text);
  if (!local) return {std::nullopt, "invalid file URL"};
  return {std::move(local), std::nullopt};
}

std::string import_title(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (last.empty() || last == ".." || !is_utf8(last)) return "input";
  return std::string(last);
}

std::optional<std::string_view> name_extension(std::string_view title) {
  const auto dot = title.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return title.substr(dot + 1);
}

std::string document_title(const std::string& title, std::string_view kind) {
  const auto colon = title.find(':');
  if (colon == std::string::npos || title.find('.') != std::string::npos) return title;
  const std::string_view digits = std::string_view(title).substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return title;
  std::string out(kind);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out + " " + std::string(digits);
}

Result<Node> import_input_file(AppState& state, std::string_view project_id, std::string_view path) {
  auto folder = TRY(artifact_folder(state.data_dir, project_id));
  const PickedSource source = resolve_picked_source(path);
  const std::string title = source.local_path ? import_title(*source.local_path) : "input";
  if (source.failure) return std::unexpected(IoFailure{0, *source.failure});

  auto readable = TRY(open_readable(state.data_dir, *source.local_path, title));
  auto copy = TRY(copy_into(readable, folder));

  std::string extension;
  std::optional<std::string_view> content_type;
  if (const auto named = name_extension(title)) {
    if (std::string cleaned = clean_extension(*named); cleaned != "bin") {
      extension = std::move(cleaned);
      content_type = mime_for_extension(*named);
    }
  }
  if (extension.empty()) {
    if (const auto sniffed = sniff_file_type(copy.head)) {
      extension = clean_extension(sniffed->extension);
      content_type = sniffed->mime;
    } else {
      extension = "bin";
    }
  }
  auto stored = TRY(store_pending_artifact(folder, std::move(copy.file), copy.digest, extension, content_type));

  auto id = TRY(new_uuid_v4());
  Node node;
  node.id = std::move(id);
  node.project_id = std::string(project_id);
  node.kind = "input";
  node.title = document_title(title, stored.kind);
  node.params_json = to_json_text(Json{{"source", std::string(path)}});
  node.output_path = path_text(stored.path);
  node.output_hash = stored.hash;
  node.output_kind = stored.kind;
  node.status = "done";
  node.created_at = rfc3339_utc(std::chrono::system_clock::now());

  auto lock = state.db.lock();
  TRY(insert_node_row(lock.connection(), node));
  TRY(set_head_row(lock.connection(), node.project_id, node.id));
  return node;
}

}  // namespace talvo
