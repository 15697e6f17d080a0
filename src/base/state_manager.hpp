#pragma once
#include <memory>
#include <mutex>

namespace talvo {

struct AppState;

// Holds the one AppState once the setup hook hands it over; commands fetch it from here.
class StateManager {
 public:
  // Answers false when a state was already managed (the first one stays).
  bool manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    if (state_) return false;
    state_ = std::move(state);
    return true;
  }
  std::shared_ptr<AppState> get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace talvo
