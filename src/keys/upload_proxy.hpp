#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "keys/upload_format.hpp"

namespace talvo {

Outcome cmd_provider_upload(CommandContext&);

inline constexpr std::string_view kNotWebAddressText = "That is not a web address.";
inline constexpr std::string_view kUnknownMethodText = "Unknown request method.";
// Stands in for the host of an address that has none.
inline constexpr std::string_view kThatAddress = "That address";
// The whole exchange, from connecting to the last byte of the reply.
inline constexpr std::chrono::milliseconds kUploadTimeout = std::chrono::seconds(1800);

// Whether large provider requests may go to this (lower-case) host; the same host list and
// matcher as the shell's HTTP bridge.
bool upload_host_allowed(std::string_view host);

// The text before the first '?': queries can hold keys, so messages never show them.
std::string_view without_query(std::string_view url);

// The largest provider reply handed back.
inline constexpr std::uint64_t kUploadReplyLimit = std::uint64_t{256} << 20;
inline constexpr std::string_view kUploadReplyTooLargeText = "The provider's reply is larger than 256 MiB.";
// A reply is held in memory only while it stays this small and every reply being received
// together stays within the process-wide budget; past that it goes on in an unlinked
// temporary file, which the page then reads in pieces.
inline constexpr std::uint64_t kUploadReplyInMemory = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kUploadReplyMemoryBudget = std::uint64_t{16} << 20;

// Bytes that replies may keep in temporary files at once, across the process; a reply that would
// pass it is refused, so the temporary folder (on a tmpfs, memory again) never fills with them.
inline constexpr std::uint64_t kUploadSpillBudget = std::uint64_t{512} << 20;
inline constexpr std::string_view kUploadSpillFullText =
    "Too many large provider replies are waiting at once. Try again when the others have finished.";

// A budget of bytes held in temporary files, taken as a reply is written and given back when the
// answer made of it is gone.
class SpillBudget {
 public:
  explicit SpillBudget(std::uint64_t limit) : limit_(limit) {}
  SpillBudget(const SpillBudget&) = delete;
  SpillBudget& operator=(const SpillBudget&) = delete;
  // False, taking nothing, when the bytes do not fit.
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);
  std::uint64_t in_use() const { return used_.load(); }
  // The process's own, of kUploadSpillBudget bytes.
  static SpillBudget& shared();

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// The system's temporary folder, where large replies wait.
std::filesystem::path upload_reply_folder();

// Where a large reply waits, and the budget it counts against.
struct ReplySpill {
  std::filesystem::path folder = upload_reply_folder();
  SpillBudget* budget = &SpillBudget::shared();
};

// A framed reply: in memory, or in `file` (from its start) when it grew large.
struct UploadReply {
  std::string bytes;
  std::shared_ptr<FileBody> file;
};

// The request body: bytes in memory, or a stream of known length read while it is sent.
struct UploadBody {
  std::string_view bytes;
  BodyStream* stream = nullptr;
  std::uint64_t stream_length = 0;
};

// Sends the request once to an allowed provider host and answers the framed reply: the head's
// length (4 bytes, big-endian), the head {status, headers} and the provider's body. A large
// reply goes to a temporary file in the spill's folder, within its budget.
Result<UploadReply> forward_upload_reply(const UploadRequest& request, const UploadBody& body,
                                         const ReplySpill& spill = {},
                                         std::chrono::milliseconds timeout = kUploadTimeout);
// As above, with the whole reply read back into memory (the temporary folder holds a large one meanwhile).
Result<std::string> forward_upload(const UploadRequest& request, const UploadBody& body,
                                   std::chrono::milliseconds timeout = kUploadTimeout);
inline Result<std::string> forward_upload(const UploadRequest& request, std::string_view body,
                                          std::chrono::milliseconds timeout = kUploadTimeout) {
  return forward_upload(request, UploadBody{body}, timeout);
}

}  // namespace talvo
