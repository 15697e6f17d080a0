#include "artifacts/durable_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "common/hex_text.hpp"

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

namespace {

Result<void> sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(IoFailure::from_errno(errno));
  return {};
}

}  // namespace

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

Result<PendingFile> PendingFile::create(const std::filesystem::path& folder) {
  std::string pattern = (folder / ".partial-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoFailure::from_errno(errno));
  // mkostemp makes the file readable by the user alone, as every file of the data folder is.
  return PendingFile(folder, std::filesystem::path(pattern), fd);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(std::move(other.folder_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)) {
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
