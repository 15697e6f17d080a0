#pragma once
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
// reply goes to a temporary file in `spill_folder`.
Result<UploadReply> forward_upload_reply(const UploadRequest& request, const UploadBody& body,
                                         const std::filesystem::path& spill_folder,
                                         std::chrono::milliseconds timeout = kUploadTimeout);
// The system's temporary folder, where large replies wait.
std::filesystem::path upload_reply_folder();
// As above, with the whole reply read back into memory (the temporary folder holds a large one meanwhile).
Result<std::string> forward_upload(const UploadRequest& request, const UploadBody& body,
                                   std::chrono::milliseconds timeout = kUploadTimeout);
inline Result<std::string> forward_upload(const UploadRequest& request, std::string_view body,
                                          std::chrono::milliseconds timeout = kUploadTimeout) {
  return forward_upload(request, UploadBody{body}, timeout);
}

}  // namespace talvo
