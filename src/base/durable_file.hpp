#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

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

// A SHA-256 whose pieces are hashed on a helper thread, so the caller can write a piece while
// it is hashed: start() hands a piece over, wait() returns once it is hashed. The piece must
// stay in place until wait() returns.
class OverlappedSha256 {
 public:
  OverlappedSha256();
  ~OverlappedSha256();
  OverlappedSha256(const OverlappedSha256&) = delete;
  OverlappedSha256& operator=(const OverlappedSha256&) = delete;

  void start(std::string_view piece);
  void wait();
  // After the last wait(): 64 lower-case hexadecimal characters.
  std::string finish_hex();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

// One write of piece to fd, retried when interrupted: `count` bytes went out and were added to
// `written`. Returns 0, or the errno of the failed write (EIO when it wrote nothing).
int write_some(int fd, std::string_view piece, std::uint64_t& written, std::size_t& count);

// Writes all of piece to fd, hashing what is written (any hash with update(bytes)) and adding
// its length to `written`. Returns 0, or the errno of the write that failed.
template <typename Hash>
int write_hashed(int fd, std::string_view piece, Hash& hash, std::uint64_t& written) {
  while (!piece.empty()) {
    std::size_t count = 0;
    if (const int failed = write_some(fd, piece, written, count)) return failed;
    hash.update(piece.substr(0, count));
    piece.remove_prefix(count);
  }
  return 0;
}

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
  std::uint64_t written_ = 0;
  std::uint64_t flush_started_ = 0;  // bytes whose write-back has been started
};

// Removes the pending files a crash left in the artifact folders under the data folder: regular
// files named exactly ".partial-" and six letters or digits, last changed before `before`.
void remove_leftover_pending_files(const std::filesystem::path& data_dir, std::filesystem::file_time_type before);

// When this process started, on the clock of file times.
std::filesystem::file_time_type process_start_file_time();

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

// Makes the names in a folder durable (after a file in it was created or renamed).
Result<void> sync_folder(const std::filesystem::path& folder);

// Size of the pieces large bodies are hashed, written and read in.
inline constexpr std::size_t kFileChunk = std::size_t{1} << 20;

}  // namespace talvo
