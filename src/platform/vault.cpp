#include "platform/vault.hpp"

#include <cctype>
#include <charconv>
#include <vector>

namespace talvo {

namespace {

constexpr std::size_t kSecretByteLimit = 2560;  // the secret as UTF-16 code units, two bytes each
constexpr std::size_t kEntryNameByteLimit = 513;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if (is_continuation(c)) continue;
    units += c >= 0xF0 ? 2 : 1;  // code points beyond the BMP need a surrogate pair
  }
  return units;
}

// Cuts the text after every `chars`-th code point, never inside one.
std::vector<std::string_view> cut_parts(std::string_view text, std::size_t chars) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == chars) {
      parts.push_back(text.substr(start, i - start));
      start = i;
      seen = 0;
    }
    ++seen;
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

AppError too_long(std::string_view attribute, std::size_t limit) {
  return AppError(KeychainFailure{"Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
                                  std::to_string(limit) + " chars"});
}

Result<void> check_entry_name(std::string_view entry) {
  if (entry.size() > kEntryNameByteLimit) return std::unexpected(too_long("user", kEntryNameByteLimit));
  return {};
}

// The part count after the prefix: an optional '+', then digits only, within 64 bits.
std::optional<std::uint64_t> part_count(std::string_view main_text) {
  if (!main_text.starts_with(kVaultPartsPrefix)) return std::nullopt;
  std::string_view digits = main_text.substr(kVaultPartsPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The Secret Service names a locked collection only in its text: the word "locked", in any case.
bool names_locked(std::string_view text) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto at = lower.find("locked"); at != std::string::npos; at = lower.find("locked", at + 1)) {
    const auto end = at + 6;
    if ((at == 0 || !word(lower[at - 1])) && (end == lower.size() || !word(lower[end]))) return true;
  }
  return false;
}

}  // namespace

AppError vault_store_failure(std::string_view platform_text) {
  return AppError(
      KeychainFailure{"Platform secure storage failure: " + std::string(platform_text),
                      names_locked(platform_text) ? KeychainFailure::Reason::Locked : KeychainFailure::Reason::Store});
}

AppError vault_unreachable(std::string_view platform_text) {
  return AppError(KeychainFailure{"Couldn't access platform secure storage: " + std::string(platform_text),
                                  KeychainFailure::Reason::Unreachable});
}

std::string vault_part_name(std::string_view name, std::uint64_t k) {
  return std::string(name) + "#" + std::to_string(k);
}

Result<std::optional<std::string>> vault_get(std::string_view entry, VaultStore& store) {
  TRY(check_entry_name(entry));
  return store.get(entry);
}

Result<void> vault_set(std::string_view entry, std::string_view value, VaultStore& store) {
  TRY(check_entry_name(entry));
  if (utf16_units(value) * 2 > kSecretByteLimit) {
    return std::unexpected(too_long("password encoded as UTF-16", kSecretByteLimit));
  }
  return store.set(entry, value);
}

Result<void> vault_delete(std::string_view entry, VaultStore& store) {
  TRY(check_entry_name(entry));
  return store.remove(entry);
}

Result<void> vault_delete_parts(std::string_view name, std::uint64_t first, VaultStore& store) {
  for (std::uint64_t k = first;; ++k) {
    const std::string part = vault_part_name(name, k);
    auto existing = TRY(vault_get(part, store));
    if (!existing) return {};
    TRY(vault_delete(part, store));
  }
}

Result<void> vault_write_chunked(std::string_view name, std::string_view value, VaultStore& store) {
  const bool single = count_chars(value) <= kVaultPartChars && !value.starts_with(kVaultPartsPrefix);
  const auto parts = single ? std::vector<std::string_view>{} : cut_parts(value, kVaultPartChars);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto written = vault_set(vault_part_name(name, i + 1), parts[i], store); !written) {
      // Parts already overwritten would mix with the old ones a main entry still counts:
      // such a main entry goes, so the name reads as absent rather than as a spliced value.
      if (i > 0) {
        auto main = vault_get(name, store);
        if (main && *main && part_count(**main)) (void)vault_delete(name, store);
      }
      return written;
    }
  }
  const std::string main_text =
      single ? std::string(value) : std::string(kVaultPartsPrefix) + std::to_string(parts.size());
  TRY(vault_set(name, main_text, store));
  // The value is stored whole at this point; parts left over from a longer value are only
  // clutter, so failing to sweep them must not report the write as failed.
  (void)vault_delete_parts(name, parts.size() + 1, store);
  return {};
}

Result<std::optional<std::string>> vault_read_chunked(std::string_view name, VaultStore& store) {
  auto main = vault_get(name, store);
  if (!main || !*main) return main;
  const auto count = part_count(**main);
  if (!count) return main;
  std::string value;
  for (std::uint64_t k = 1; k <= *count; ++k) {
    auto part = TRY(vault_get(vault_part_name(name, k), store));
    if (!part) return std::optional<std::string>{};
    value += *part;
  }
  return std::optional<std::string>(std::move(value));
}

Result<void> vault_remove_chunked(std::string_view name, VaultStore& store) {
  TRY(vault_delete(name, store));
  return vault_delete_parts(name, 1, store);
}

}  // namespace talvo
