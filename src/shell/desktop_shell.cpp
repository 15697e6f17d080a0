#include "shell/desktop_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "shell/dialogs.hpp"
#include "shell/app_scheme.hpp"
#include "shell/gtk_window_host.hpp"
#include "shell/main_window.hpp"
#include "shell/media_server.hpp"
#include "shell/shell_services.hpp"
#include "shell/web_context.hpp"
#include "state/app_state.hpp"

namespace talvo {

namespace {

constexpr int kFatalExitCode = 101;

class DesktopShell {
 public:
  DesktopShell(AppContext& context, StateManager& states, CommandChannel& channel, SetupHook setup)
      : context_(context), states_(states), channel_(channel), setup_(std::move(setup)) {}

  ~DesktopShell() {
    set_media_base({});
    if (web_context_) g_object_unref(web_context_);
  }

  int run() {
    if (context_.default_window_icon) set_default_icon(*context_.default_window_icon);
    g_idle_add_once([](gpointer self) { static_cast<DesktopShell*>(self)->setup(); }, this);
    g_unix_signal_add(SIGTERM, &DesktopShell::on_stop_signal, this);
    g_unix_signal_add(SIGINT, &DesktopShell::on_stop_signal, this);
    gtk_main();
    return exit_code_;
  }

 private:
  static gboolean on_stop_signal(gpointer self) {
    static_cast<DesktopShell*>(self)->close_all();
    return G_SOURCE_CONTINUE;
  }

  void close_all() {
    const auto windows = windows_;
    for (auto& [view, window] : windows) gtk_widget_destroy(window.widget);
    if (windows_.empty()) gtk_main_quit();
  }

  static void set_default_icon(const WindowIcon& icon) {
    GBytes* pixels = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(pixels);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // The setup hook runs on the loop's first idle; windows open only once AppState is managed,
  // so the page's first command always finds it.
  void setup() {
    auto state = setup_(context_);
    if (!state) {
      std::fprintf(stderr, "talvo: setting up the application failed: %s\n", state.error().c_str());
      exit_code_ = kFatalExitCode;
      gtk_main_quit();
      return;
    }
    const auto data_dir = (*state)->data_dir;
    states_.manage(std::move(*state));

    const auto scope = file_protocol_folder(context_.config.security.file_protocol_scope, data_dir);
    const char* log = std::getenv("TALVO_LOG_COMMANDS");
    scheme_ = std::make_unique<AppScheme>(*context_.assets, channel_, scope, log && *log == '1');
    // The players read stored media over loopback HTTP; without it they fall back to blob URLs.
    media_ = std::make_unique<MediaServer>(data_dir, std::string(kAppOrigin));
    if (media_->start()) {
      set_media_base(media_->base());
    } else {
      std::fprintf(stderr, "talvo: the media server could not start; large media may not play\n");
    }
    // Local storage and the web view's caches live in the app data folder and persist.
    web_context_ = new_app_web_context(data_dir / "webview", *scheme_, [this](WebKitWebView* view) {
      const auto window = windows_.find(view);
      return window == windows_.end() ? std::nullopt : std::optional<std::string>(window->second.label);
    });

    for (const auto& settings : context_.config.windows) {
      MainWindow window = open_window(settings, web_context_);
      g_signal_connect(window.widget, "destroy", G_CALLBACK(&DesktopShell::on_window_destroyed), this);
      windows_.emplace(window.view, window);
      window_host_->add_window(settings, GTK_WINDOW(window.widget), window.view);
      if (settings.label == "main") {
        set_shell_window_host(window_host_);
        set_dialog_parent(GTK_WINDOW(window.widget));
      }
    }
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    std::erase_if(self->windows_, [widget](const auto& entry) { return entry.second.widget == widget; });
    if (self->windows_.empty()) gtk_main_quit();
  }

  AppContext& context_;
  StateManager& states_;
  CommandChannel& channel_;
  SetupHook setup_;
  std::unique_ptr<AppScheme> scheme_;
  std::unique_ptr<MediaServer> media_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<WebKitWebView*, MainWindow> windows_;
  std::shared_ptr<GtkWindowHost> window_host_ = std::make_shared<GtkWindowHost>();
  int exit_code_ = 0;
};

}  // namespace

int run_desktop(AppContext& context, StateManager& states, CommandChannel& channel, SetupHook setup) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "talvo: running the application failed: cannot open display %s\n",
                 display && *display ? display : "(DISPLAY is not set)");
    return kFatalExitCode;
  }
  DesktopShell shell(context, states, channel, std::move(setup));
  return shell.run();
}

}  // namespace talvo
