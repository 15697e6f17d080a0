#pragma once
#include <functional>

#include "base/app_error.hpp"

namespace talvo {

// Runs fn on the thread that runs GTK and waits for it. In the desktop window that is the
// main thread; with no window (--serve) a thread of its own is started for GTK on first use.
// Fails when GTK cannot start (no display).
Result<void> run_on_gtk_thread(const std::function<void()>& fn);

}  // namespace talvo
