#include "keys/key_commands.hpp"

#include <algorithm>
#include <cstdint>

#include "account/session_store.hpp"
#include "state/app_state.hpp"
#include "state/key_cache.hpp"
#include "keys/key_scope.hpp"
#include "base/json_writer.hpp"

namespace talvo {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence at text[at, at + length); U+FFFD when it is malformed.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0);
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

Result<void> check_provider(std::string_view provider) {
  if (!is_known_provider(provider))
    return std::unexpected(AppError::msg(std::string(kUnknownProviderText), "unknown_provider"));
  return {};
}

// The scope for commands that change keys: nobody signed in is a refusal there.
Result<KeyScope> require_sign_in(AppState& state, VaultStore& vault) {
  auto scope = provider_key_state(state, vault);
  if (scope && scope->kind == KeyScope::Kind::NoSession) {
    return std::unexpected(AppError::msg(std::string(kSignInForKeysText)));
  }
  return scope;
}

template <class T>
Outcome answer(const Result<T>& result, std::string (*write)(const T&)) {
  if (!result) return reject(result.error());
  return Reply::json_text(write(*result));
}

}  // namespace

std::string trim_key(std::string_view key) {
  std::size_t start = 0;
  while (start < key.size()) {
    const auto length = std::min(sequence_length(static_cast<unsigned char>(key[start])), key.size() - start);
    if (!is_white_space(code_point(key, start, length))) break;
    start += length;
  }
  std::size_t end = key.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(key[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
    if (!is_white_space(code_point(key, lead, end - lead))) break;
    end = lead;
  }
  return std::string(key.substr(start, end - start));
}

Result<std::vector<std::string>> list_provider_keys(AppState& state, VaultStore& vault) {
  auto scope = TRY(provider_key_state(state, vault));
  std::vector<std::string> ids;
  switch (scope.kind) {
    case KeyScope::Kind::NoSession:
      return ids;
    case KeyScope::Kind::Local:
      for (auto id : KNOWN_PROVIDERS) {
        auto value = TRY(vault_read_chunked(id, vault));
        if (value) ids.emplace_back(id);
      }
      return ids;
    case KeyScope::Kind::Account:
      break;
  }
  KeyCache::Ticket ticket;
  {
    std::lock_guard lock(state.key_cache.mutex);
    auto& cache = state.key_cache.cache;
    cache.bind(scope.user_id);
    if (cache.list && is_fresh(cache.list->fetched, steady_now())) return cache.list->ids;
    ticket = cache.list_ticket();
  }
  auto held = TRY(parse_keys_reply(state));
  for (auto id : KNOWN_PROVIDERS) {
    if (std::find(held.begin(), held.end(), id) != held.end()) ids.emplace_back(id);
  }
  std::lock_guard lock(state.key_cache.mutex);
  state.key_cache.cache.bind(scope.user_id);
  state.key_cache.cache.store_list(ticket, ids, steady_now());
  return ids;
}

Result<std::optional<std::string>> get_provider_key(AppState& state, std::string_view provider, VaultStore& vault) {
  TRY(check_provider(provider));
  auto scope = TRY(provider_key_state(state, vault));
  if (scope.kind == KeyScope::Kind::NoSession) return std::optional<std::string>{};
  if (scope.kind == KeyScope::Kind::Local) return vault_read_chunked(provider, vault);
  KeyCache::Ticket ticket;
  {
    std::lock_guard lock(state.key_cache.mutex);
    auto& cache = state.key_cache.cache;
    cache.bind(scope.user_id);
    const auto found = cache.keys.find(provider);
    if (found != cache.keys.end() && is_fresh(found->second.fetched, steady_now())) return found->second.key;
    ticket = cache.key_ticket(provider);
  }
  auto reply = TRY(authed_request(state, "GET", key_path(provider)));
  std::optional<std::string> key;
  if (is_success(reply.status)) {
    if (reply.body.is_object()) {
      const auto member = reply.body.find("key");
      if (member != reply.body.end() && member->is_string()) key = member->get<std::string>();
    }
  } else if (reply.status != 404) {
    return std::unexpected(key_request_failure(reply));
  }
  std::lock_guard lock(state.key_cache.mutex);
  state.key_cache.cache.bind(scope.user_id);
  state.key_cache.cache.store_key_read(ticket, provider, key, steady_now());
  return key;
}

Result<void> set_provider_key(AppState& state, std::string_view provider, std::string_view key, VaultStore& vault) {
  const std::string trimmed = trim_key(key);
  if (trimmed.empty()) return std::unexpected(AppError::msg(std::string(kEmptyKeyText)));
  TRY(check_provider(provider));
  auto scope = TRY(require_sign_in(state, vault));
  if (scope.kind == KeyScope::Kind::Local) return vault_write_chunked(provider, trimmed, vault);
  OrderedJson body = OrderedJson::object();
  body["key"] = trimmed;
  auto reply = TRY(authed_request(state, "PUT", key_path(provider), &body));
  if (!is_success(reply.status)) return std::unexpected(key_request_failure(reply));
  std::lock_guard lock(state.key_cache.mutex);
  state.key_cache.cache.bind(scope.user_id);
  state.key_cache.cache.store_key_write(provider, trimmed, steady_now());
  return {};
}

Result<void> delete_provider_key(AppState& state, std::string_view provider, VaultStore& vault) {
  TRY(check_provider(provider));
  auto scope = TRY(require_sign_in(state, vault));
  if (scope.kind == KeyScope::Kind::Local) return vault_remove_chunked(provider, vault);
  auto reply = TRY(authed_request(state, "DELETE", key_path(provider)));
  if (!is_success(reply.status)) return std::unexpected(key_request_failure(reply));
  std::lock_guard lock(state.key_cache.mutex);
  state.key_cache.cache.bind(scope.user_id);
  state.key_cache.cache.store_key_write(provider, std::nullopt, steady_now());
  return {};
}

Outcome cmd_list_provider_keys(CommandContext& context) {
  return answer<std::vector<std::string>>(list_provider_keys(*context.state), json_text_list);
}

Outcome cmd_get_provider_key(CommandContext& context) {
  return answer<std::optional<std::string>>(get_provider_key(*context.state, context.args.text("provider")),
                                            optional_text_json);
}

Outcome cmd_set_provider_key(CommandContext& context) {
  auto stored = set_provider_key(*context.state, context.args.text("provider"), context.args.text("key"));
  if (!stored) return reject(stored.error());
  return Reply::null();
}

Outcome cmd_delete_provider_key(CommandContext& context) {
  auto removed = delete_provider_key(*context.state, context.args.text("provider"));
  if (!removed) return reject(removed.error());
  return Reply::null();
}

}  // namespace talvo
