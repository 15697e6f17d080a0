#pragma once
#include <functional>
#include <memory>

namespace talvo {

// The shared pool that runs asynchronous commands and background tasks: one worker per core,
// created on first use and kept for the life of the process.
class AsyncRuntime {
 public:
  static AsyncRuntime& shared();
  void spawn(std::function<void()> task);
  ~AsyncRuntime();

 private:
  AsyncRuntime();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvo
