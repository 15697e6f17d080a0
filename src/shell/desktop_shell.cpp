#include "shell/desktop_shell.hpp"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/setup.hpp"
#include "shell/app_scheme.hpp"
#include "shell/main_window.hpp"

namespace talvo {

namespace {

constexpr int kFatalExitCode = 101;

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

Headers read_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers.emplace_back(std::move(lower), value);
  }
  return headers;
}

// Finishes a request on the main thread; the content type goes into the headers, which
// streaming WebAssembly compilation reads.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (auto* bytes = std::get_if<std::string>(&response.body)) {
    auto* owned = new std::string(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    length = static_cast<gint64>(owned->size());
    stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
  } else {
    auto& file = std::get<ScopedFile>(response.body);
    length = static_cast<gint64>(file.size);
    stream = g_unix_input_stream_new(file.release(), TRUE);
  }
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

struct PendingReply {
  WebKitURISchemeRequest* request;
  SchemeResponse response;
};

class DesktopShell {
 public:
  DesktopShell(AppContext& context, StateManager& states, CommandChannel& channel)
      : context_(context), states_(states), channel_(channel) {}

  ~DesktopShell() {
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
    auto state = setup_app(context_);
    if (!state) {
      std::fprintf(stderr, "talvo: setting up the application failed: %s\n", state.error().c_str());
      exit_code_ = kFatalExitCode;
      gtk_main_quit();
      return;
    }
    const auto data_dir = (*state)->data_dir;
    states_.manage(std::move(*state));

    std::filesystem::path scope;
    for (const auto& pattern : context_.config.security.file_protocol_scope) {
      if (auto folder = scope_folder(pattern, data_dir)) scope = *folder;
    }
    const char* log = std::getenv("TALVO_LOG_COMMANDS");
    scheme_ = std::make_unique<AppScheme>(*context_.assets, channel_, scope, log && *log == '1');
    web_context_ = make_web_context(data_dir);

    for (const auto& settings : context_.config.windows) {
      MainWindow window = open_window(settings, web_context_);
      g_signal_connect(window.widget, "destroy", G_CALLBACK(&DesktopShell::on_window_destroyed), this);
      windows_.emplace(window.view, window);
    }
  }

  WebKitWebContext* make_web_context(const std::filesystem::path& data_dir) {
    // Local storage and the web view's caches live in the app data folder and persist.
    const auto base = data_dir / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), &DesktopShell::on_scheme_request, this, nullptr);
    return web;
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    std::erase_if(self->windows_, [widget](const auto& entry) { return entry.second.widget == widget; });
    if (self->windows_.empty()) gtk_main_quit();
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    SchemeRequest incoming;
    incoming.uri = webkit_uri_scheme_request_get_uri(request);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) incoming.method = method;
    incoming.headers = read_headers(request);
    if (incoming.method == "POST") incoming.body = read_body(request);
    const auto window = self->windows_.find(webkit_uri_scheme_request_get_web_view(request));
    if (window != self->windows_.end()) incoming.window_label = window->second.label;

    g_object_ref(request);
    self->scheme_->handle(std::move(incoming), [request](SchemeResponse response) {
      // Asynchronous commands answer from pool threads; WebKit is touched on the main thread only.
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) {
            auto* pending = static_cast<PendingReply*>(data);
            finish(pending->request, std::move(pending->response));
            return G_SOURCE_REMOVE;
          },
          new PendingReply{request, std::move(response)},
          [](gpointer data) {
            auto* pending = static_cast<PendingReply*>(data);
            g_object_unref(pending->request);
            delete pending;
          });
    });
  }

  AppContext& context_;
  StateManager& states_;
  CommandChannel& channel_;
  std::unique_ptr<AppScheme> scheme_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<WebKitWebView*, MainWindow> windows_;
  int exit_code_ = 0;
};

}  // namespace

int run_desktop(AppContext& context, StateManager& states, CommandChannel& channel) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "talvo: running the application failed: cannot open display %s\n",
                 display && *display ? display : "(DISPLAY is not set)");
    return kFatalExitCode;
  }
  DesktopShell shell(context, states, channel);
  return shell.run();
}

}  // namespace talvo
