#include "keys/key_scope.hpp"

#include <algorithm>
#include <utility>

#include "account/service_mode.hpp"
#include "account/session_store.hpp"
#include "state/app_state.hpp"
#include "state/key_cache.hpp"

namespace talvo {

namespace {

// Moves the vault's provider keys into the account. Keys handled before a failure stay handled.
Result<void> migrate_vault_keys(AppState& state, const std::string& user_id, VaultStore& vault) {
  std::vector<std::pair<std::string_view, std::string>> local;
  for (auto id : KNOWN_PROVIDERS) {
    auto value = TRY(vault_read_chunked(id, vault));
    if (value) local.emplace_back(id, std::move(*value));
  }
  if (!local.empty()) {
    auto held = TRY(parse_keys_reply(state));
    for (const auto& [id, key] : local) {
      // The account's own key wins over the one on this device.
      if (std::find(held.begin(), held.end(), id) == held.end()) {
        OrderedJson body = OrderedJson::object();
        body["key"] = key;
        auto reply = TRY(authed_request(state, "PUT", key_path(id), &body));
        if (!is_success(reply.status)) return std::unexpected(key_request_failure(reply));
      }
      TRY(vault_remove_chunked(id, vault));
    }
  }
  std::lock_guard lock(state.key_cache.mutex);
  state.key_cache.cache.bind(user_id);
  if (!local.empty()) state.key_cache.cache.forget_answers();
  state.key_cache.cache.migrated = true;
  return {};
}

}  // namespace

std::string key_path(std::string_view provider) { return service_path({"keys", provider}); }

AppError key_request_failure(const ServiceReply& reply) {
  if (reply.body.is_object()) {
    const auto error = reply.body.find("error");
    if (error != reply.body.end() && error->is_string()) return AppError::msg(error->get<std::string>());
  }
  return AppError::msg(std::string(kKeysUnreachableText));
}

Result<std::vector<std::string>> parse_keys_reply(AppState& state) {
  auto reply = TRY(authed_request(state, "GET", "keys"));
  if (!is_success(reply.status)) return std::unexpected(key_request_failure(reply));
  std::vector<std::string> ids;
  if (!reply.body.is_object()) return ids;
  const auto keys = reply.body.find("keys");
  if (keys == reply.body.end() || !keys->is_array()) return ids;
  for (const auto& element : *keys) {
    if (!element.is_object()) continue;
    const auto provider = element.find("provider");
    if (provider != element.end() && provider->is_string()) ids.push_back(provider->get<std::string>());
  }
  return ids;
}

Result<KeyScope> provider_key_state(AppState& state, VaultStore& vault) {
  if (service_mode(state) == ServiceMode::Preview) return KeyScope::local();
  auto session = fresh_session(state, ServiceMode::Live);
  // A keyring that is locked or gone is not the same as being signed out: the page would
  // show the user's keys as missing.
  if (!session && session.error().cause<KeychainFailure>()) return std::unexpected(session.error());
  if (!session || !*session) return KeyScope::no_session();
  std::string user_id = (*session)->user.id;
  bool migrated = false;
  {
    std::lock_guard lock(state.key_cache.mutex);
    state.key_cache.cache.bind(user_id);
    migrated = state.key_cache.cache.migrated;
  }
  if (!migrated) {
    TRY(migrate_vault_keys(state, user_id, vault));
  }
  return KeyScope::account(std::move(user_id));
}

}  // namespace talvo
