#include "account/sign_in_rules.hpp"

#include "base/durable_file.hpp"
#include "base/hex_text.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace talvo {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) std::abort();
  return digest;
}

// Code point at `at`, or a negative value for an ill-formed sequence; advances `next`.
UChar32 code_point_at(std::string_view text, std::int32_t at, std::int32_t& next) {
  next = at;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), next, static_cast<std::int32_t>(text.size()), c);
  return c;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = 0;
    const UChar32 c = code_point_at(text, begin, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t start = end;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), begin, start, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string normalize_email(std::string_view email) {
  const std::string trimmed = trim_white_space(email);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  // The root locale: the same mapping whatever the user's language (no Turkish dotless i).
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_valid_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = email.substr(0, at);
  const std::string_view domain = email.substr(at + 1);
  if (local.empty()) return false;
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.')) return false;
  return email.find(' ') == std::string_view::npos;
}

std::string code_digits(std::string_view code) {
  std::string digits;
  for (const char c : code) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

Session preview_session(std::string_view email) {
  return Session{"preview", "preview", std::numeric_limits<std::int64_t>::max(),
                 User{"preview-" + sha256_hex(email).substr(0, 16), std::string(email), std::nullopt, std::nullopt}};
}

std::string pkce_challenge(std::string_view verifier) {
  const Digest digest = sha256(verifier);
  std::array<unsigned char, 48> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  std::string out(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

namespace {

constexpr std::string_view kNoRandomText = "Talvo could not prepare a secure sign-in. Try again.";

}  // namespace

Result<std::string> make_sign_in_state() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(AppError::msg(std::string(kNoRandomText)));
  }
  std::string state;
  append_hex(state, bytes.data(), bytes.size());
  return state;
}

Result<PkcePair> make_pkce_pair() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(AppError::msg(std::string(kNoRandomText)));
  }
  for (std::size_t uuid = 0; uuid < 2; ++uuid) {
    unsigned char* u = bytes.data() + uuid * 16;
    u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x40);  // version 4
    u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  }
  PkcePair pair;
  append_hex(pair.code_verifier, bytes.data(), bytes.size());
  pair.code_challenge = pkce_challenge(pair.code_verifier);
  return pair;
}

}  // namespace talvo
