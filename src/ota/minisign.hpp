#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <string_view>

#include "base/app_error.hpp"

namespace talvo {

// A minisign public key: algorithm "Ed", key id, Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file.
struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash; "Ed": signs the bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr std::string_view kMinisignEncodingError = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignAlgorithmError =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kSignatureUnreadable = "The update's signature is unreadable.";
inline constexpr std::string_view kSignatureMismatch = "The update's signature does not match.";

// Reads the text of a public-key file (untrusted comment line, key line).
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);
// Reads the text of a signature file (untrusted comment, signature, trusted comment, global signature).
Result<MinisignSignature> read_minisign_signature(std::string_view text);
// The forms updates carry them in: standard base64 of the file's text.
Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64);
Result<MinisignSignature> read_minisign_signature_base64(std::string_view base64);
// True when the key ids match and both the signature over the bytes and the global signature
// over signature plus trusted comment verify.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes);

// True when the key ids match and the global signature over signature plus trusted comment
// verifies: the comment is the signer's, whatever the signed bytes turn out to be.
bool minisign_verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature);

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 over bytes that arrive piece by piece, so a large download is checked against a
// prehashed signature without being held in memory.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  // Nothing when the hashing failed.
  std::optional<Blake2b512Digest> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// As minisign_verify, for a prehashed ("ED") signature, given the BLAKE2b-512 digest of the bytes.
// A legacy signature never verifies this way.
bool minisign_verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                               const Blake2b512Digest& digest);

}  // namespace talvo
