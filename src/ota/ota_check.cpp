#include "ota/ota_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/durable_file.hpp"
#include "ota/minisign.hpp"
#include "ota/ota_lifecycle.hpp"
#include "ota/ota_records.hpp"
#include "ota/update_key.hpp"
#include "platform/http_client.hpp"

namespace talvo {

namespace {

AppError plain_failure(std::string text) { return AppError::msg(std::move(text)); }

// A library failure reported with its own text and no prefix.
AppError own_text(const AppError& error) {
  if (const auto* http = error.cause<HttpFailure>()) return plain_failure(http->text());
  if (const auto* json = error.cause<JsonFailure>()) return plain_failure(json->text());
  if (const auto* io = error.cause<IoFailure>()) return plain_failure(io->text());
  return plain_failure(error.display_text());
}

AppError http_failure(HttpFailure::Kind kind, const std::string& url, std::string detail) {
  return plain_failure(HttpFailure{kind, 0, {}, url, std::move(detail)}.text());
}

AppError io_failure(int err) { return plain_failure(IoFailure::from_errno(err).text()); }

std::string feed_address(const std::string& api_base, std::uint64_t floor) {
  std::string url = api_base + "/api/ota";
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + "abi=1&build=" + std::to_string(floor);
}

std::uint64_t build_floor(OtaAssetState& record) {
  std::shared_lock lock(record.lock);
  std::uint64_t floor = std::max(record.embedded_build, record.state.rejected);
  if (record.state.active) floor = std::max(floor, record.state.active->build);
  if (record.state.staged) floor = std::max(floor, record.state.staged->build);
  return floor;
}

// The manifest of a verified feed, or nothing when the reply offers nothing new.
Result<std::optional<Manifest>> read_signed_feed(const std::string& api_base, std::uint64_t floor,
                                                 const HttpClient& client) {
  HttpRequest request;
  request.url = feed_address(api_base, floor);
  std::string body;
  bool too_large = false;
  request.body_sink = [&](std::string_view piece) {
    if (body.size() + piece.size() > kFeedBodyLimit) return !(too_large = true);
    body.append(piece);
    return true;
  };
  auto response = client.send(request);
  if (too_large) return std::unexpected(http_failure(HttpFailure::Kind::Body, request.url, "feed body too large"));
  if (!response) return std::unexpected(own_text(response.error()));
  if (response->status == 204 || response->status < 200 || response->status > 299) return std::optional<Manifest>();

  auto feed = read_feed(body);
  if (!feed) return std::unexpected(http_failure(HttpFailure::Kind::Decode, request.url, feed.error().display_text()));

  auto key = TRY(read_minisign_public_key_base64(update_public_key()));
  auto signature = TRY(read_minisign_signature_base64(feed->signature));
  if (!minisign_verify(key, signature, feed->manifest))
    return std::unexpected(plain_failure(std::string(kSignatureMismatch)));

  auto manifest = read_manifest(feed->manifest);
  if (!manifest) return std::unexpected(own_text(manifest.error()));
  if (manifest->abi != 1 || manifest->build <= floor || !manifest->base.starts_with("https://") ||
      !manifest->files.contains("/index.html")) {
    return std::optional<Manifest>();
  }
  return std::optional<Manifest>(std::move(*manifest));
}

// Whether the store already holds the file: a regular file of the listed size and hash.
bool stored_intact(const std::filesystem::path& file, const FileEntry& entry) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return false;
  return regular_file_sha256(file) == entry.sha256;
}

std::optional<std::string> embedded_hash(OtaAssetState& record, const std::string& path) {
  {
    std::lock_guard lock(record.embedded_hashes_lock);
    if (auto found = record.embedded_hashes.find(path); found != record.embedded_hashes.end()) return found->second;
  }
  std::optional<std::string> hash;
  if (auto bytes = record.embedded->get(path)) hash = sha256_hex(*bytes);
  std::lock_guard lock(record.embedded_hashes_lock);
  record.embedded_hashes.emplace(path, hash);
  return hash;
}

// Streams one file into its .part name, hashing while it is written and refusing more bytes
// than listed; moves it to its hash name only when complete and intact. Leaves no .part behind.
// Whether a failed write means there is no room left.
bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

Result<void> download_file(const HttpClient& client, const std::string& base, const std::filesystem::path& files,
                           const std::string& path, const FileEntry& entry, bool& disk_full) {
  const auto part = files / (entry.sha256 + ".part");
  const auto target = files / entry.sha256;
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    disk_full = is_disk_full(errno);
    return std::unexpected(io_failure(errno));
  }
  const auto discard = [&](AppError error) -> Result<void> {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return std::unexpected(std::move(error));
  };
  const AppError not_intact = plain_failure(path + " did not download intact.");
  Sha256 hash;
  std::uint64_t received = 0;
  bool too_long = false;
  int write_error = 0;
  HttpRequest request;
  request.url = base + entry.sha256;
  request.body_sink = [&](std::string_view piece) {
    if (received + piece.size() > entry.size) return !(too_long = true);
    write_error = write_hashed(fd.get(), piece, hash, received);
    if (write_error != 0) return false;
    return true;
  };
  auto response = client.send(request);
  if (too_long) return discard(not_intact);
  if (write_error) {
    disk_full = is_disk_full(write_error);
    return discard(io_failure(write_error));
  }
  if (!response) return discard(own_text(response.error()));
  if (response->status >= 400 && response->status <= 599) {
    return discard(own_text(error_for_status(std::move(*response)).error()));
  }
  if (received != entry.size || hash.finish_hex() != entry.sha256) return discard(not_intact);
  // Data first, then the name, then the folder entry: a crash never leaves a bad file named by its hash.
  if (::fsync(fd.get()) != 0) {
    disk_full = is_disk_full(errno);
    return discard(io_failure(errno));
  }
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  if (ec) return discard(plain_failure(IoFailure::from_error_code(ec).text()));
  (void)sync_folder(files);
  return {};
}

}  // namespace

std::optional<BundleSummary> staged_summary(OtaAssetState& record) {
  std::shared_lock lock(record.lock);
  const auto& staged = record.state.staged;
  if (!staged) return std::nullopt;
  return BundleSummary{staged->build, staged->version, staged->notes};
}

Result<std::optional<BundleSummary>> run_ota_check(const std::filesystem::path& folder, const std::string& api_base,
                                                   OtaAssetState& record, const HttpClient& client) {
  const std::uint64_t floor = build_floor(record);
  auto manifest = TRY(read_signed_feed(api_base, floor, client));
  if (!manifest) return staged_summary(record);

  // The start-up clean-up works from the state it was given: let it finish before writing.
  wait_for_prune(record);
  const auto files = folder / "files";
  // Files this attempt brought in that were not there before: on a full disk they are removed
  // again, so a failed update does not keep the space it took.
  std::vector<std::filesystem::path> brought_in;
  for (const auto& [path, entry] : manifest->files) {
    if (!is_sha256_hex(entry.sha256))
      return std::unexpected(plain_failure("The update lists a bad hash for " + path + "."));
    const auto target = files / entry.sha256;
    if (stored_intact(target, entry)) continue;
    if (embedded_hash(record, path) == entry.sha256) continue;
    std::error_code ec;
    const bool was_there = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
    bool disk_full = false;
    if (auto stored = download_file(client, manifest->base, files, path, entry, disk_full); !stored) {
      if (disk_full) {
        for (const auto& file : brought_in) std::filesystem::remove(file, ec);
      }
      return std::unexpected(stored.error());
    }
    if (!was_there) brought_in.push_back(target);
  }

  Bundle bundle{manifest->build, manifest->abi, record.embedded_build, manifest->version, manifest->notes, {}};
  for (const auto& [path, entry] : manifest->files) bundle.files.emplace(path, entry.sha256);
  {
    std::unique_lock lock(record.lock);
    record.state.staged = std::move(bundle);
    if (record.folder) save_ota_state(*record.folder, record.state);
  }
  return staged_summary(record);
}

}  // namespace talvo
