#include "shell/gtk_thread.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

namespace talvo {

namespace {

struct OwnGtkThread {
  std::once_flag started;
  bool ready = false;
};

OwnGtkThread& own_thread() {
  static OwnGtkThread state;
  return state;
}

// Starts a GTK thread when nobody runs the default main context (no desktop window).
bool ensure_gtk_running() {
  auto& own = own_thread();
  std::call_once(own.started, [&own] {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
      own.ready = true;  // the desktop window's loop owns it
      return;
    }
    g_main_context_release(context);
    std::promise<bool> initialised;
    auto result = initialised.get_future();
    std::thread([&initialised] {
      GMainContext* ctx = g_main_context_default();
      g_main_context_acquire(ctx);
      const bool ok = gtk_init_check(nullptr, nullptr);
      initialised.set_value(ok);
      if (!ok) {
        g_main_context_release(ctx);
        return;
      }
      GMainLoop* loop = g_main_loop_new(ctx, FALSE);
      g_main_loop_run(loop);
    }).detach();
    own.ready = result.get();
  });
  return own.ready;
}

}  // namespace

Result<void> run_on_gtk_thread(const std::function<void()>& fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return {};
  }
  if (!ensure_gtk_running()) return std::unexpected(AppError::msg("Dialogs need a graphical display."));
  struct Job {
    const std::function<void()>* fn;
    std::promise<void> done;
  } job{&fn, {}};
  auto finished = job.done.get_future();
  g_main_context_invoke(
      g_main_context_default(),
      +[](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->fn)();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  finished.wait();
  return {};
}

}  // namespace talvo
