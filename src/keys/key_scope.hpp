#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/service_client.hpp"
#include "base/app_error.hpp"
#include "platform/vault.hpp"

namespace talvo {

struct AppState;

// Where provider keys live for the current state of the program.
struct KeyScope {
  enum class Kind { Local, NoSession, Account };
  Kind kind = Kind::Local;
  std::string user_id;  // for Account

  static KeyScope local() { return {Kind::Local, {}}; }
  static KeyScope no_session() { return {Kind::NoSession, {}}; }
  static KeyScope account(std::string id) { return {Kind::Account, std::move(id)}; }
};

inline constexpr std::string_view kKeysUnreachableText = "Talvo couldn't reach your keys. Try again.";

// Preview: Local. Live: NoSession without a usable session, else Account after moving any
// vault keys into the account once per account and run. Fails when the keyring cannot give the
// stored session (locked or unreachable) and when that move fails.
Result<KeyScope> provider_key_state(AppState& state, VaultStore& vault = system_vault());

// The provider ids the account lists (GET keys), in the service's order, unfiltered.
Result<std::vector<std::string>> parse_keys_reply(AppState& state);

// Whether a key request's answer is a success (200-299).
inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The failure of a key request answered with a status outside 200-299.
AppError key_request_failure(const ServiceReply& reply);

// The service path of one provider's key.
std::string key_path(std::string_view provider);

}  // namespace talvo
