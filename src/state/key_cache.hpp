#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace talvo {

struct AppState;

// The providers that have a key slot, in the order every listing and loop uses.
inline constexpr std::array<std::string_view, 12> KNOWN_PROVIDERS = {
    "fal",      "replicate", "elevenlabs", "openai", "google",  "minimax",
    "cartesia", "deepgram",  "assemblyai", "xai",    "runware", "wavespeed",
};
bool is_known_provider(std::string_view id);

// The cache ages its entries by the replaceable steady_now().
using KeyClock = SteadyClock;

// An answer is served while at most this many whole seconds have passed since it was fetched.
inline constexpr std::int64_t kKeyCacheFreshSecs = 599;
bool is_fresh(KeyClock::time_point fetched, KeyClock::time_point now);

// In-memory cache of the signed-in account's provider keys, bound to one account id.
// Only touched under GuardedKeyCache::mutex, never across a request or a vault call.
struct KeyCache {
  struct CachedList {
    std::vector<std::string> ids;
    KeyClock::time_point fetched;
  };
  struct CachedKey {
    std::optional<std::string> key;  // none: the account holds no key for the provider
    KeyClock::time_point fetched;
  };
  // Taken before a request, checked before its answer is stored: an answer fetched before a
  // newer write, a reset or a rebinding is not stored over what came after it.
  struct Ticket {
    std::uint64_t generation = 0;
    std::uint64_t writes = 0;
  };

  std::string account;
  std::optional<CachedList> list;
  std::map<std::string, CachedKey, std::less<>> keys;
  bool migrated = false;

  // Resets the cache when it holds another account's data.
  void bind(std::string_view user_id);
  // Back to the starting state: no account, no list, no keys, not migrated.
  void reset();
  // Drops the list and every key, as at the end of a migration that moved keys.
  void forget_answers();

  Ticket list_ticket() const { return {generation_, list_writes_}; }
  Ticket key_ticket(std::string_view provider) const;
  bool still_current(const Ticket& ticket) const {
    return ticket.generation == generation_ && ticket.writes == list_writes_;
  }
  bool still_current(const Ticket& ticket, std::string_view provider) const;

  // Stores an answer fetched under the ticket, unless something newer came in since.
  void store_list(const Ticket& ticket, std::vector<std::string> ids, KeyClock::time_point now);
  void store_key_read(const Ticket& ticket, std::string_view provider, std::optional<std::string> key,
                      KeyClock::time_point now);
  // A key the account now holds (or none after a delete); drops the list in the same hold.
  void store_key_write(std::string_view provider, std::optional<std::string> key, KeyClock::time_point now);

 private:
  std::uint64_t generation_ = 0;  // bumped by every reset and by forget_answers; never goes back
  std::uint64_t list_writes_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> key_writes_;
};

// The cache behind its own mutex, which is never held across a network request.
struct GuardedKeyCache {
  std::mutex mutex;
  KeyCache cache;
};

// Empties the provider-key cache, for sign-out: the next key command fetches again and checks
// the vault for keys to move into whoever is signed in then.
void reset_key_cache(AppState& state);

}  // namespace talvo
