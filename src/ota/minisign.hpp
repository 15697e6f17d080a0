#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_error.hpp"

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

// Reads the text of a public-key file (untrusted comment line, key line).
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);
// Reads the text of a signature file (untrusted comment, signature, trusted comment, global signature).
Result<MinisignSignature> read_minisign_signature(std::string_view text);
// True when the key ids match and both the signature over the bytes and the global signature
// over signature plus trusted comment verify.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes);

}  // namespace talvo
