#pragma once
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"

namespace talvo {

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Hashes bytes already in memory, chunk by chunk.
std::string sha256_hex(std::string_view bytes);

// Hex digest of the regular file at path, or nothing when the entry is missing, not a
// regular file or unreadable. Links are not followed.
std::optional<std::string> regular_file_sha256(const std::filesystem::path& path);

// A file written under a temporary name in its final folder and moved into place only once
// complete and flushed, so a crash never leaves a partial file under the final name.
// Dropped without commit(), the temporary file is removed.
class PendingFile {
 public:
  static Result<PendingFile> create(const std::filesystem::path& folder);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();

  Result<void> write(std::string_view bytes);
  // Flushes the data, renames it to target (same folder) and flushes the folder entry.
  Result<void> commit(const std::filesystem::path& target);

 private:
  PendingFile(std::filesystem::path folder, std::filesystem::path temp, int fd)
      : folder_(std::move(folder)), temp_(std::move(temp)), fd_(fd) {}
  void discard();

  std::filesystem::path folder_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// Closes a file descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Size of the pieces large bodies are hashed, written and read in.
inline constexpr std::size_t kFileChunk = std::size_t{1} << 20;

}  // namespace talvo
