#pragma once
#include <mutex>

namespace talvo {

// In-memory cache of the user's provider keys. Filled in by the provider-key commands.
struct KeyCache {};

// The cache behind its own mutex, which is never held across a network request.
struct GuardedKeyCache {
  std::mutex mutex;
  KeyCache cache;
};

}  // namespace talvo
