#include "state/key_cache.hpp"

#include <algorithm>

#include "state/app_state.hpp"

namespace talvo {

bool is_known_provider(std::string_view id) {
  return std::find(KNOWN_PROVIDERS.begin(), KNOWN_PROVIDERS.end(), id) != KNOWN_PROVIDERS.end();
}

bool is_fresh(KeyClock::time_point fetched, KeyClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - fetched).count() <= kKeyCacheFreshSecs;
}

void KeyCache::bind(std::string_view user_id) {
  if (account == user_id) return;
  reset();
  account = std::string(user_id);
}

void KeyCache::reset() {
  account.clear();
  list.reset();
  keys = {};
  migrated = false;
  key_writes_ = {};
  ++generation_;
}

void KeyCache::forget_answers() {
  list.reset();
  keys = {};
  ++generation_;
}

KeyCache::Ticket KeyCache::key_ticket(std::string_view provider) const {
  const auto found = key_writes_.find(provider);
  return {generation_, found == key_writes_.end() ? 0 : found->second};
}

bool KeyCache::still_current(const Ticket& ticket, std::string_view provider) const {
  const auto now = key_ticket(provider);
  return now.generation == ticket.generation && now.writes == ticket.writes;
}

void KeyCache::store_list(const Ticket& ticket, std::vector<std::string> ids, KeyClock::time_point now) {
  if (!still_current(ticket)) return;
  list = CachedList{std::move(ids), now};
}

void KeyCache::store_key_read(const Ticket& ticket, std::string_view provider, std::optional<std::string> key,
                              KeyClock::time_point now) {
  if (!still_current(ticket, provider)) return;
  keys.insert_or_assign(std::string(provider), CachedKey{std::move(key), now});
}

void KeyCache::store_key_write(std::string_view provider, std::optional<std::string> key, KeyClock::time_point now) {
  ++key_writes_[std::string(provider)];
  keys.insert_or_assign(std::string(provider), CachedKey{std::move(key), now});
  list.reset();
  ++list_writes_;
}

void reset_key_cache(AppState& state) {
  std::lock_guard lock(state.key_cache.mutex);
  state.key_cache.cache.reset();
}

}  // namespace talvo
