#include "base/durable_file.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/hex_text.hpp"

namespace talvo {

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  // Only allocation can fail here, and a host without memory for 200 bytes cannot go on.
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_->ctx); }

void Sha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kFileChunk);
    EVP_DigestUpdate(context_->ctx, bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, digest, &length);
  return hex_text(digest, length);
}

struct OverlappedSha256::Worker {
  Sha256 hash;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string_view> piece;
  bool stopping = false;
  std::thread thread{[this] { run(); }};

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return piece.has_value() || stopping; });
      if (stopping) return;
      const std::string_view bytes = *piece;
      lock.unlock();
      hash.update(bytes);
      lock.lock();
      piece.reset();
      changed.notify_all();
    }
  }
};

OverlappedSha256::OverlappedSha256() : worker_(std::make_unique<Worker>()) {}

OverlappedSha256::~OverlappedSha256() {
  {
    std::unique_lock lock(worker_->mutex);
    worker_->changed.wait(lock, [this] { return !worker_->piece.has_value(); });
    worker_->stopping = true;
  }
  worker_->changed.notify_all();
  worker_->thread.join();
}

void OverlappedSha256::start(std::string_view piece) {
  std::lock_guard lock(worker_->mutex);
  worker_->piece = piece;
  worker_->changed.notify_all();
}

void OverlappedSha256::wait() {
  std::unique_lock lock(worker_->mutex);
  worker_->changed.wait(lock, [this] { return !worker_->piece.has_value(); });
}

std::string OverlappedSha256::finish_hex() {
  wait();
  return worker_->hash.finish_hex();
}

int write_some(int fd, std::string_view piece, std::uint64_t& written, std::size_t& count) {
  for (;;) {
    const auto n = ::write(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    count = static_cast<std::size_t>(n);
    written += count;
    return 0;
  }
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(IoFailure::from_errno(errno));
  return {};
}

std::optional<std::string> regular_file_sha256(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Sha256 hash;
  std::vector<char> buffer(kFileChunk);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hash.finish_hex();
}

namespace {

constexpr std::string_view kPendingPrefix = ".partial-";

bool is_pending_name(std::string_view name) {
  if (!name.starts_with(kPendingPrefix) || name.size() != kPendingPrefix.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<long>(kPendingPrefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

void remove_pending_in(const std::filesystem::path& folder, std::filesystem::file_time_type before) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (!is_pending_name(entry.path().filename().native())) continue;
    std::error_code status_ec;
    if (!entry.is_regular_file(status_ec) || entry.is_symlink(status_ec)) continue;
    const auto changed = entry.last_write_time(status_ec);
    if (!status_ec && changed < before) std::filesystem::remove(entry.path(), status_ec);
  }
}

}  // namespace

void remove_leftover_pending_files(const std::filesystem::path& data_dir, std::filesystem::file_time_type before) {
  remove_pending_in(data_dir / "artifacts", before);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_dir / "projects", ec), end; !ec && it != end; it.increment(ec)) {
    remove_pending_in(it->path() / "artifacts", before);
  }
}

std::filesystem::file_time_type process_start_file_time() {
  // The start is read from the kernel's record of this process, in clock ticks after boot.
  static const auto start = [] {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto after_name = stat.rfind(')');
    timespec since_boot{};
    if (after_name == std::string::npos || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return now;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    // Field 22 of the record; the first after the name is field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double started_after_boot = std::strtod(field.c_str(), nullptr) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double running_for = static_cast<double>(since_boot.tv_sec) + since_boot.tv_nsec / 1e9 - started_after_boot;
    return now - std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                     std::chrono::duration<double>(std::max(running_for, 0.0)));
  }();
  return start;
}

Result<PendingFile> PendingFile::create(const std::filesystem::path& folder) {
  std::string pattern = (folder / ".partial-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoFailure::from_errno(errno));
  // mkostemp makes the file readable by the user alone, as every file of the data folder is.
  return PendingFile(folder, std::filesystem::path(pattern), fd);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      flush_started_(other.flush_started_) {
  other.temp_.clear();
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Result<void> PendingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), kFileChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoFailure::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  // Write-back starts as the file grows, so the flush before the rename finds little left to do.
  constexpr std::uint64_t kFlushStep = 8 << 20;
  if (written_ - flush_started_ >= kFlushStep) {
    ::sync_file_range(fd_, static_cast<off64_t>(flush_started_), static_cast<off64_t>(written_ - flush_started_),
                      SYNC_FILE_RANGE_WRITE);
    flush_started_ = written_;
  }
  return {};
}

Result<void> PendingFile::commit(const std::filesystem::path& target) {
  if (::fsync(fd_) != 0) return std::unexpected(IoFailure::from_errno(errno));
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(IoFailure::from_errno(errno));
  if (::rename(temp_.c_str(), target.c_str()) != 0) return std::unexpected(IoFailure::from_errno(errno));
  temp_.clear();
  return sync_folder(folder_);
}

}  // namespace talvo
