#include "base/async_runtime.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace talvo {

struct AsyncRuntime::Impl {
  asio::thread_pool pool{std::max(1u, std::thread::hardware_concurrency())};
};

AsyncRuntime::AsyncRuntime() : impl_(std::make_unique<Impl>()) {}
AsyncRuntime::~AsyncRuntime() = default;

AsyncRuntime& AsyncRuntime::shared() {
  // Never destroyed: tasks may still be running while static destructors run at exit.
  static AsyncRuntime* runtime = new AsyncRuntime();
  return *runtime;
}

void AsyncRuntime::spawn(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }

}  // namespace talvo
