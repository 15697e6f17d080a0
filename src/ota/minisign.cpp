#include "ota/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/utf8.hpp"

namespace talvo {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

AppError encoding_error() { return AppError::msg(std::string(kMinisignEncodingError)); }

// The file's lines without their line ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode_line(std::string_view line, std::size_t length) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  auto bytes = decode_base64_canonical(line);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    const unsigned char* message, std::size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, length) == 1;
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2) return std::unexpected(encoding_error());
  const auto bytes = decode_line(lines[1], 2 + 8 + 32);
  if (!bytes) return std::unexpected(encoding_error());
  if (bytes->substr(0, 2) != "Ed") return std::unexpected(AppError::msg(std::string(kMinisignAlgorithmError)));
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return std::unexpected(encoding_error());
  const auto bytes = decode_line(lines[1], 2 + 8 + 64);
  const auto global = decode_line(lines[3], 64);
  if (!bytes || !global) return std::unexpected(encoding_error());
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return std::unexpected(AppError::msg(std::string(kMinisignAlgorithmError)));
  }
  MinisignSignature signature;
  signature.prehashed = algorithm == "ED";
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64) {
  const auto text = decode_base64_canonical(base64);
  if (!text || !is_valid_utf8(*text)) return std::unexpected(AppError::msg("bad key"));
  return read_minisign_public_key(*text);
}

Result<MinisignSignature> read_minisign_signature_base64(std::string_view base64) {
  const auto text = decode_base64_canonical(base64);
  if (!text || !is_valid_utf8(*text)) return std::unexpected(AppError::msg(std::string(kSignatureUnreadable)));
  return read_minisign_signature(*text);
}

namespace {

// The key id, the signature over the signed message, and the global signature over the
// signature plus the trusted comment.
bool verify_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) return false;
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  return ed25519_verify(key.key, signature.global_signature,
                        reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size());
}

bool verify_signed_message(const MinisignPublicKey& key, const MinisignSignature& signature,
                           const unsigned char* message, std::size_t length) {
  if (key.key_id != signature.key_id || !ed25519_verify(key.key, signature.signature, message, length)) return false;
  return verify_global(key, signature);
}

}  // namespace

bool minisign_verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature) {
  return verify_global(key, signature);
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes) {
  if (signature.prehashed) {
    Blake2b512 hash;
    hash.update(bytes);
    const auto digest = hash.finish();
    return digest && minisign_verify_prehashed(key, signature, *digest);
  }
  return verify_signed_message(key, signature, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool minisign_verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                               const Blake2b512Digest& digest) {
  return signature.prehashed && verify_signed_message(key, signature, digest.data(), digest.size());
}

struct Blake2b512::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool ok = false;
};

Blake2b512::Blake2b512() : context_(std::make_unique<Context>()) {
  context_->ok = context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_blake2b512(), nullptr) == 1;
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  if (context_->ok) context_->ok = EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<Blake2b512Digest> Blake2b512::finish() {
  Blake2b512Digest digest{};
  unsigned int length = 0;
  if (!context_->ok || EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  context_->ok = false;
  return digest;
}

}  // namespace talvo
