#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/vault.hpp"

namespace talvo {

// A vault in memory, for unit tests that need a failure at a chosen operation. Never used
// by the program: its secrets would not survive and would not be protected.
class MemoryVault final : public VaultStore {
 public:
  enum class Op { Get, Set, Remove };
  // Answers a failure for the operation on the entry, or nothing to let it through.
  using FailureHook = std::function<std::optional<AppError>(Op, std::string_view entry)>;

  void fail_when(FailureHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  Result<std::optional<std::string>> get(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (auto failure = injected(Op::Get, entry)) return std::unexpected(*failure);
    auto it = entries_.find(std::string(entry));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view entry, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (auto failure = injected(Op::Set, entry)) return std::unexpected(*failure);
    entries_[std::string(entry)] = std::string(value);
    return {};
  }
  Result<void> remove(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (auto failure = injected(Op::Remove, entry)) return std::unexpected(*failure);
    entries_.erase(std::string(entry));
    return {};
  }

  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::optional<AppError> injected(Op op, std::string_view entry) { return hook_ ? hook_(op, entry) : std::nullopt; }
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  FailureHook hook_;
};

}  // namespace talvo
