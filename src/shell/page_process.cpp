#include "shell/page_process.hpp"

#include <chrono>
#include <cstdio>

namespace talvo {

namespace {

constexpr auto kReloadAgainAfter = std::chrono::seconds(30);

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went past its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "unknown";
}

struct LastEnd {
  std::chrono::steady_clock::time_point at{};
  bool seen = false;
};

}  // namespace

void reload_page_when_its_process_ends(WebKitWebView* view) {
  auto* last = new LastEnd{};
  g_signal_connect_data(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* end = static_cast<LastEnd*>(data);
        const auto now = std::chrono::steady_clock::now();
        const bool again = end->seen && now - end->at < kReloadAgainAfter;
        end->at = now;
        end->seen = true;
        std::fprintf(stderr, "talvo: the page's web process ended (%s)%s\n", reason_text(reason),
                     again ? ", again soon after a reload: the page stays as it is" : "; loading the page again");
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !again) webkit_web_view_reload(v);
      }),
      last, +[](gpointer data, GClosure*) { delete static_cast<LastEnd*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace talvo
