#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace talvo {

// One place that holds secrets by entry name, under the application's vault service name.
// Every failure is a Keychain error carrying the vault's own text.
class VaultStore {
 public:
  virtual ~VaultStore() = default;
  // A missing entry is no value, not a failure.
  virtual Result<std::optional<std::string>> get(std::string_view entry) = 0;
  virtual Result<void> set(std::string_view entry, std::string_view value) = 0;
  // A missing entry counts as deleted.
  virtual Result<void> remove(std::string_view entry) = 0;
};

// The system's credential vault (the Secret Service). It fails closed: when no Secret Service
// can be reached every operation fails, and nothing is kept anywhere else.
VaultStore& system_vault();

// Prefix of a main entry whose value lies in numbered parts.
inline constexpr std::string_view kVaultPartsPrefix = "talvo-parts:";
// Characters (code points) held by one part, and by a value kept in a single entry.
inline constexpr std::size_t kVaultPartChars = 1000;

// Entry-level operations: the entry's limits are checked before the store is called.
Result<std::optional<std::string>> vault_get(std::string_view entry, VaultStore& store = system_vault());
Result<void> vault_set(std::string_view entry, std::string_view value, VaultStore& store = system_vault());
Result<void> vault_delete(std::string_view entry, VaultStore& store = system_vault());

// Deletes the parts numbered first, first + 1, ... up to the first number without an entry.
Result<void> vault_delete_parts(std::string_view name, std::uint64_t first, VaultStore& store = system_vault());

// Stores a value in one entry, or as parts behind a main entry holding the part count.
Result<void> vault_write_chunked(std::string_view name, std::string_view value, VaultStore& store = system_vault());
// Reads a value stored by vault_write_chunked; a missing part makes the whole value absent.
Result<std::optional<std::string>> vault_read_chunked(std::string_view name, VaultStore& store = system_vault());
// Removes a value: the main entry, then its parts (only when the main entry went).
Result<void> vault_remove_chunked(std::string_view name, VaultStore& store = system_vault());

// The name of part k of a value.
std::string vault_part_name(std::string_view name, std::uint64_t k);

// Keychain failure texts shared by the stores.
AppError vault_store_failure(std::string_view platform_text);
AppError vault_unreachable(std::string_view platform_text);

}  // namespace talvo
