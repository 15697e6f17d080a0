#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"
#include "platform/vault.hpp"

namespace talvo {

Outcome cmd_list_provider_keys(CommandContext&);
Outcome cmd_get_provider_key(CommandContext&);
Outcome cmd_set_provider_key(CommandContext&);
Outcome cmd_delete_provider_key(CommandContext&);

inline constexpr std::string_view kUnknownProviderText = "Unknown provider.";
inline constexpr std::string_view kEmptyKeyText = "The key is empty.";
inline constexpr std::string_view kSignInForKeysText = "Sign in to use your provider keys.";

// The commands' work, with the vault to use.
Result<std::vector<std::string>> list_provider_keys(AppState& state, VaultStore& vault = system_vault());
Result<std::optional<std::string>> get_provider_key(AppState& state, std::string_view provider,
                                                    VaultStore& vault = system_vault());
Result<void> set_provider_key(AppState& state, std::string_view provider, std::string_view key,
                              VaultStore& vault = system_vault());
Result<void> delete_provider_key(AppState& state, std::string_view provider, VaultStore& vault = system_vault());

// The key with leading and trailing Unicode white space removed.
std::string trim_key(std::string_view key);

}  // namespace talvo
