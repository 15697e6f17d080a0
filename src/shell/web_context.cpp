#include "shell/web_context.hpp"

#include <gio/gunixinputstream.h>

#include <charconv>
#include <memory>

namespace talvo {

namespace {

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

// A command's raw body read from the web view's request stream in pieces, on whichever thread
// the command runs.
class SchemeBody final : public BodyStream {
 public:
  SchemeBody(GInputStream* stream, std::optional<std::uint64_t> length) : stream_(stream), length_(length) {}
  ~SchemeBody() override { g_object_unref(stream_); }
  SchemeBody(const SchemeBody&) = delete;
  SchemeBody& operator=(const SchemeBody&) = delete;

  std::optional<std::uint64_t> length() const override { return length_; }

  Result<std::size_t> read(std::span<char> buffer) override {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream_, buffer.data(), buffer.size(), nullptr, &error);
    if (n < 0) {
      IoFailure failure{0, error ? error->message : "the request body could not be read"};
      if (error) g_error_free(error);
      return std::unexpected(AppError(std::move(failure)));
    }
    return static_cast<std::size_t>(n);
  }

 private:
  GInputStream* stream_;
  std::optional<std::uint64_t> length_;
};

std::optional<std::uint64_t> announced_length(const SchemeRequest& request) {
  const auto value = request.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::shared_ptr<BodyStream> body_stream(WebKitURISchemeRequest* request, const SchemeRequest& incoming) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::make_shared<SchemeBody>(g_memory_input_stream_new(), 0);
  return std::make_shared<SchemeBody>(stream, announced_length(incoming));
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
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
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
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

struct PendingReply {
  WebKitURISchemeRequest* request;
  SchemeResponse response;
};

struct SchemeHandler {
  AppScheme& scheme;
  ViewLabel label_of;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<SchemeHandler*>(data);
  SchemeRequest incoming;
  incoming.uri = webkit_uri_scheme_request_get_uri(request);
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) incoming.method = method;
  incoming.headers = read_headers(request);
  if (handler->scheme.streams_body(incoming)) {
    incoming.body_stream = body_stream(request, incoming);
  } else if (incoming.method == "POST") {
    incoming.body = read_body(request);
  }
  incoming.window_label = handler->label_of(webkit_uri_scheme_request_get_web_view(request));

  g_object_ref(request);
  handler->scheme.handle(std::move(incoming), [request](SchemeResponse response) {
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

}  // namespace

WebKitWebContext* new_app_web_context(const std::filesystem::path& storage_dir, AppScheme& scheme, ViewLabel label_of) {
  // WebKit's system memory monitor in this process reads /proc/meminfo and /proc/zoneinfo a byte
  // per system call every few seconds: 0.3 to 1.8 % of a core in a window at rest, more than all
  // the rest of it. The web process still watches its own memory against its limit. Read when
  // the first web context is made; a value the user set is kept.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (storage_dir / "data").c_str(), "base-cache-directory",
                                      (storage_dir / "cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  const std::string name(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  webkit_web_context_register_uri_scheme(web, name.c_str(), &on_scheme_request,
                                         new SchemeHandler{scheme, std::move(label_of)},
                                         [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
  return web;
}

}  // namespace talvo
