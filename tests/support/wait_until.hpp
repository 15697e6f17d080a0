#pragma once
#include <chrono>
#include <thread>

namespace talvo::testing {

// Asks `done` every 20 ms until it holds or `timeout` has passed; whether it held.
template <typename Done>
bool wait_until(Done&& done, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace talvo::testing
