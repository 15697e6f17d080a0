#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.hpp"

namespace talvo::testing {

// A minisign key pair made at test time; writes the public-key file and signature files the
// way minisign does, so no key is ever committed.
class MinisignSigner {
 public:
  MinisignSigner() : key_(nullptr, EVP_PKEY_free) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
      throw std::runtime_error("no Ed25519 key");
    }
    key_.reset(raw);
    RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
  }

  // The text of the public-key file.
  std::string public_key_file() const {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    std::string bytes = "Ed" + id_bytes() + std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    return "untrusted comment: minisign public key " + key_id_hex() + "\n" + encode_base64(bytes) + "\n";
  }
  // Base64 of the public-key file: the form the program is configured with.
  std::string public_key_base64() const { return encode_base64(public_key_file()); }

  // The text of a signature file over bytes: prehashed ("ED") or legacy ("Ed").
  std::string sign(std::string_view bytes, bool prehashed = true,
                   std::string trusted_comment = "timestamp:1700000000\tfile:bundle") const {
    std::string message(bytes);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int length = 0;
      EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<const char*>(digest), length);
    }
    const std::string signature = raw_sign(message);
    const std::string global = raw_sign(signature + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" +
           encode_base64((prehashed ? "ED" : "Ed") + id_bytes() + signature) + "\ntrusted comment: " + trusted_comment +
           "\n" + encode_base64(global) + "\n";
  }

 private:
  std::string id_bytes() const { return std::string(reinterpret_cast<const char*>(key_id_.data()), key_id_.size()); }
  std::string key_id_hex() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
      out += digits[*it >> 4];
      out += digits[*it & 15];
    }
    return out;
  }
  std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    return std::string(reinterpret_cast<const char*>(signature), length);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace talvo::testing
