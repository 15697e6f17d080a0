#include "state/key_cache_reset.hpp"

#include <mutex>

namespace talvo {

void reset_key_cache(GuardedKeyCache& guarded) {
  KeyCache fresh;
  std::lock_guard lock(guarded.mutex);
  std::swap(guarded.cache, fresh);
  // The old entries go when `fresh` does, after the lock is released.
}

}  // namespace talvo
