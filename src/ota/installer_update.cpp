#include "ota/installer_update.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/semantic_version.hpp"
#include "base/durable_file.hpp"
#include "ota/minisign.hpp"
#include "ota/ota_state.hpp"
#include "platform/http_client.hpp"

extern char** environ;

namespace talvo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

constexpr std::string_view kInstallerName = "talvo-installer";
constexpr std::string_view kSignedDetailsMismatch = "The update's signed details do not match the offer.";

AppError message(std::string text) { return AppError::msg(std::move(text)); }

std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// Pre-release identifiers by semantic-version precedence: numbers below words, numbers by value,
// words by bytes, a shorter list below a longer one that it begins.
int compare_pre_release(std::string_view a, std::string_view b) {
  const auto numeric = [](std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
  };
  while (!a.empty() && !b.empty()) {
    const auto take = [](std::string_view& rest) {
      const auto dot = rest.find('.');
      const auto id = rest.substr(0, dot);
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
      return id;
    };
    const auto x = take(a), y = take(b);
    if (numeric(x) && numeric(y)) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (numeric(x) != numeric(y)) {
      return numeric(x) ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
  return 0;
}

// The folder of a downloaded installer, when it is one this updater names.
std::optional<fs::path> installer_folder(const fs::path& installer) {
  const auto folder = installer.parent_path();
  if (installer.filename() != kInstallerName || !folder.filename().string().starts_with("talvo-installer-")) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::uint64_t> content_length(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

std::optional<std::string> read_whole(int fd, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The offer's version is only the endpoint's word: the signer's comment must name the same
// version, this system and this processor, and that version must be above the running one.
Result<void> check_signed_details(const InstallerOffer& offer, const MinisignSignature& signature,
                                  std::string_view current_version) {
  const auto details = read_signed_installer_details(signature.trusted_comment);
  if (!details || details->version != offer.version || details->target != kTarget || details->arch != kArch ||
      !is_newer_version(details->version, current_version)) {
    return std::unexpected(message(std::string(kSignedDetailsMismatch)));
  }
  return {};
}

class SystemLauncher final : public InstallerLauncher {
 public:
  Result<void> start(const std::vector<std::string>& argv) override {
    if (argv.empty()) return std::unexpected(message("The installer could not be started."));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) return std::unexpected(message(IoFailure::from_errno(failed).text()));
    return {};
  }

  void exit_program() override {
    std::fflush(nullptr);
    // Not exit(): other threads may still be inside objects that static destructors would free.
    ::_exit(0);
  }
};

struct Registered {
  std::mutex mutex;
  std::shared_ptr<InstallerUpdater> updater;
};

Registered& registered() {
  static Registered r;
  return r;
}

}  // namespace

Result<InstallerUpdaterSettings> installer_updater_settings(const OrderedJson& updater, std::string current_version) {
  InstallerUpdaterSettings settings;
  const auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string()) {
    return std::unexpected(message("The updater has no endpoint."));
  }
  settings.endpoint = endpoints->front().get<std::string>();
  const auto key = updater.find("pubkey");
  if (key == updater.end() || !key->is_string()) return std::unexpected(message("The updater has no public key."));
  settings.public_key = key->get<std::string>();
  if (auto read = read_minisign_public_key_base64(settings.public_key); !read) return std::unexpected(read.error());
  if (!parse_semantic_version(current_version))
    return std::unexpected(message("The running version is not a version."));
  settings.current_version = std::move(current_version);
  return settings;
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  const auto a = parse_semantic_version(offered);
  const auto b = parse_semantic_version(running);
  if (!a || !b) return false;
  if (a->major != b->major) return a->major > b->major;
  if (a->minor != b->minor) return a->minor > b->minor;
  if (a->patch != b->patch) return a->patch > b->patch;
  // A release is above its own pre-releases; build metadata never counts.
  if (a->pre_release.empty() || b->pre_release.empty()) return a->pre_release.empty() && !b->pre_release.empty();
  return compare_pre_release(a->pre_release, b->pre_release) > 0;
}

std::optional<SignedInstallerDetails> read_signed_installer_details(std::string_view comment) {
  std::optional<std::string> version, target, arch;
  // Split on the tab alone, as minisign writes its own fields: a value (a signed file's name)
  // may hold spaces, and what follows a space in it is part of that value, never a field.
  for (bool more = true; more;) {
    const auto end = comment.find('\t');
    const auto field = comment.substr(0, end);
    more = end != std::string_view::npos;
    if (more) comment.remove_prefix(end + 1);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto name = field.substr(0, colon);
    const std::string value(field.substr(colon + 1));
    std::optional<std::string>* slot = name == "version"  ? &version
                                       : name == "target" ? &target
                                       : name == "arch"   ? &arch
                                                          : nullptr;
    if (!slot) continue;  // timestamp, file and the like
    if (*slot || value.empty()) return std::nullopt;
    *slot = value;
  }
  if (!version || !target || !arch) return std::nullopt;
  return SignedInstallerDetails{std::move(*version), std::move(*target), std::move(*arch)};
}

std::shared_ptr<InstallerLauncher> system_installer_launcher() { return std::make_shared<SystemLauncher>(); }

// The download folders this updater made and has not removed. The program ends by _exit when an
// installer starts, which runs no clean-up, so the others are removed before it.
struct InstallerUpdater::Folders {
  std::mutex mutex;
  std::set<fs::path> made;
  bool leaving = false;
};

InstallerUpdater::InstallerUpdater(InstallerUpdaterSettings settings, std::shared_ptr<const HttpClient> client,
                                   std::shared_ptr<InstallerLauncher> launcher)
    : settings_(std::move(settings)),
      client_(std::move(client)),
      launcher_(std::move(launcher)),
      folders_(std::make_shared<Folders>()) {}

// A fresh folder only this user can enter, so nobody else can put or change a file in it.
Result<fs::path> InstallerUpdater::make_folder() const {
  std::error_code ec;
  const auto base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(message(IoFailure::from_error_code(ec).text()));
  std::lock_guard lock(folders_->mutex);
  if (folders_->leaving) return std::unexpected(message("The program is closing for an update."));
  std::string pattern = (base / "talvo-installer-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(message(IoFailure::from_errno(errno).text()));
  folders_->made.insert(fs::path(pattern));
  return fs::path(pattern);
}

void InstallerUpdater::remove_folder(const fs::path& folder) const {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  std::lock_guard lock(folders_->mutex);
  folders_->made.erase(folder);
}

std::string InstallerUpdater::endpoint_address() const {
  std::string address = replaced(settings_.endpoint, "{{target}}", kTarget);
  address = replaced(std::move(address), "{{arch}}", kArch);
  return replaced(std::move(address), "{{current_version}}", settings_.current_version);
}

Result<std::optional<InstallerOffer>> InstallerUpdater::check() const {
  if (settings_.endpoint.empty()) return std::unexpected(message("No service is configured for updates."));
  HttpRequest request;
  request.url = endpoint_address();
  std::string body;
  bool too_large = false;
  request.body_sink = [&](std::string_view piece) {
    if (body.size() + piece.size() > kUpdateAnswerLimit) return !(too_large = true);
    body.append(piece);
    return true;
  };
  auto response = client_->send(request);
  if (too_large) {
    return std::unexpected(AppError(HttpFailure{HttpFailure::Kind::Body, 0, {}, request.url, "answer too large"}));
  }
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    response->body = std::move(body);
    return std::unexpected(error_for_status(std::move(*response)).error());
  }
  // Only 200 carries an offer; 204 (and any other success) means nothing newer.
  if (response->status != 200) return std::optional<InstallerOffer>();
  auto offer = read_installer_offer(body);
  if (!offer) {
    return std::unexpected(
        AppError(HttpFailure{HttpFailure::Kind::Decode, 0, {}, request.url, offer.error().display_text()}));
  }
  if (!is_newer_version(offer->version, settings_.current_version)) return std::optional<InstallerOffer>();
  // The signer's comment is checked before anything is downloaded: its global signature
  // verifies without the installer's bytes.
  const auto key = TRY(read_minisign_public_key_base64(settings_.public_key));
  const auto signature = TRY(read_minisign_signature_base64(offer->signature));
  if (!minisign_verify_trusted_comment(key, signature))
    return std::unexpected(message(std::string(kSignatureMismatch)));
  TRY(check_signed_details(*offer, signature, settings_.current_version));
  return std::optional<InstallerOffer>(std::move(*offer));
}

Result<fs::path> InstallerUpdater::download(const InstallerOffer& offer, const DownloadObserver& observer) const {
  // Nothing is fetched that could not be verified, nor from an address open to tampering.
  if (!offer.url.starts_with("https://")) return std::unexpected(message("The update's address is not https."));
  const auto key = TRY(read_minisign_public_key_base64(settings_.public_key));
  const auto signature = TRY(read_minisign_signature_base64(offer.signature));
  // Verified with the bytes below; refused here already when it names another installer.
  TRY(check_signed_details(offer, signature, settings_.current_version));

  const auto folder = TRY(make_folder());
  const auto discard = [&](AppError error) -> Result<fs::path> {
    remove_folder(folder);
    return std::unexpected(std::move(error));
  };
  const auto part = folder / (std::string(kInstallerName) + ".part");
  UniqueFd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (fd.get() < 0) return discard(message(IoFailure::from_errno(errno).text()));

  int status = 0;
  bool too_large = false;
  int write_error = 0;
  std::uint64_t received = 0;
  Blake2b512 hash;
  HttpRequest request;
  request.url = offer.url;
  request.head_sink = [&](int answered, const HeaderList& headers) {
    status = answered;
    if (answered < 200 || answered > 299) return false;
    const auto total = content_length(headers);
    if (total && *total > kInstallerSizeLimit) return !(too_large = true);
    if (observer.started) observer.started(total);
    return true;
  };
  request.body_sink = [&](std::string_view piece) {
    if (received + piece.size() > kInstallerSizeLimit) return !(too_large = true);
    const auto length = piece.size();
    write_error = write_hashed(fd.get(), piece, hash, received);
    if (write_error != 0) return false;
    if (observer.progress) observer.progress(length);
    return true;
  };
  auto response = client_->send(request);
  if (status != 0 && (status < 200 || status > 299)) {
    return discard(message("Download request failed with status: " + std::to_string(status)));
  }
  if (too_large) return discard(message("The installer is larger than the updater takes."));
  if (write_error) return discard(message(IoFailure::from_errno(write_error).text()));
  if (!response) return discard(response.error());
  if (response->body_cut) return discard(message("The installer did not download intact."));

  bool verified = false;
  if (signature.prehashed) {
    const auto digest = hash.finish();
    verified = digest && minisign_verify_prehashed(key, signature, *digest);
  } else if (const auto bytes = read_whole(fd.get(), received)) {
    verified = minisign_verify(key, signature, *bytes);
  }
  if (!verified) return discard(message(std::string(kSignatureMismatch)));

  // Data first, then the name, then the folder entry.
  if (::fsync(fd.get()) != 0) return discard(message(IoFailure::from_errno(errno).text()));
  const auto installer = folder / kInstallerName;
  std::error_code ec;
  fs::rename(part, installer, ec);
  if (ec) return discard(message(IoFailure::from_error_code(ec).text()));
  (void)sync_folder(folder);
  return installer;
}

Result<void> InstallerUpdater::install(const fs::path& installer) const {
  const auto own_folder = installer_folder(installer);
  auto started = launcher_->start({installer.string(), std::string(kPassiveInstallArgument)});
  if (!started) {
    if (own_folder) remove_folder(*own_folder);
    return started;
  }
  std::set<fs::path> others;
  {
    std::lock_guard lock(folders_->mutex);
    folders_->leaving = true;
    others.swap(folders_->made);
  }
  if (own_folder) others.erase(*own_folder);
  for (const auto& folder : others) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  launcher_->exit_program();
  return {};
}

void discard_installer(const fs::path& installer) {
  // Only a folder this updater made: never a path's parent it did not create.
  if (const auto folder = installer_folder(installer)) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }
}

std::string endpoint_for_service(std::string_view endpoint, std::string_view built_in_base, std::string_view base) {
  if (!endpoint.starts_with(built_in_base)) return std::string(endpoint);
  if (base.empty()) return {};
  return std::string(base) + std::string(endpoint.substr(built_in_base.size()));
}

void register_installer_updater(std::shared_ptr<InstallerUpdater> updater) {
  auto& r = registered();
  std::lock_guard lock(r.mutex);
  r.updater = std::move(updater);
}

std::shared_ptr<InstallerUpdater> installer_updater() {
  auto& r = registered();
  std::lock_guard lock(r.mutex);
  return r.updater;
}

void run_update_check() {
  const auto updater = installer_updater();
  if (!updater) return;
  auto& phase = app_update_phase();
  phase.exchange(static_cast<std::uint8_t>(UpdatePhase::Busy));
  const auto idle = [&] { phase.exchange(static_cast<std::uint8_t>(UpdatePhase::Idle)); };
  auto offer = updater->check();
  if (!offer || !*offer) return idle();
  auto installer = updater->download(**offer);
  if (!installer) return idle();
  // A successful install ends the program here; a failed one has removed the file.
  (void)updater->install(*installer);
  idle();
}

}  // namespace talvo
