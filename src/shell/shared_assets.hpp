#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace talvo {

// Bytes of content-hashed files shared by every answer that carries them while any does, so a
// thousand requests for the 32 MB editor core hold one copy rather than a thousand. Only files
// that exist keep a slot, one per file and form: a name that loads nothing leaves nothing
// behind, so no stream of made-up names can grow the map.
class SharedAssets {
 public:
  // The bytes of `path` (brotli-compressed or not), loaded by `load` when no answer holds them.
  template <typename Load>
  std::shared_ptr<const std::string> get(const std::string& path, bool brotli, Load load) {
    const Key key{path, brotli};
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto& slot = entries_[key];
      if (!slot) slot = std::make_shared<Entry>();
      entry = slot;
    }
    std::lock_guard lock(entry->mutex);
    if (auto bytes = entry->bytes.lock()) return bytes;
    std::optional<std::string> loaded = load();
    if (!loaded) {
      // Requests for the same name that wait on this entry load again and find nothing either.
      std::lock_guard map_lock(mutex_);
      if (auto found = entries_.find(key); found != entries_.end() && found->second == entry) entries_.erase(found);
      return nullptr;
    }
    auto bytes = std::make_shared<const std::string>(std::move(*loaded));
    entry->bytes = bytes;
    return bytes;
  }

  // How many slots are kept (files that were found, in each form asked for).
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  using Key = std::pair<std::string, bool>;
  struct Entry {
    std::mutex mutex;
    std::weak_ptr<const std::string> bytes;
  };
  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<Entry>> entries_;
};

}  // namespace talvo
