#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/async_runtime.hpp"
#include "shell/desktop_process.hpp"
#include "shell/web_context.hpp"

namespace talvo {
namespace {

using namespace std::chrono_literals;

// The checks run by a page of the real web view: what the page's scheme must allow.
constexpr const char* kProbePage = R"(<!doctype html><html><body>
<iframe id="sandboxed" sandbox="allow-scripts" srcdoc="<script>
  fetch('talvo://localhost/__talvo_ipc__/platform', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'})
    .then(r => parent.postMessage('frame:' + r.status, '*'), () => parent.postMessage('frame:blocked', '*'));
</script>"></iframe>
<script>
const results = {};
const frameAnswer = new Promise(resolve => {
  window.addEventListener('message', e => resolve(String(e.data)));
  setTimeout(() => resolve('frame:silent'), 5000);
});
const post = (name, body) => fetch('/__talvo_ipc__/' + name, {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(body)});
(async () => {
  results.secure = window.isSecureContext;
  results.uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID());
  results.digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new Uint8Array([1]))).length;
  results.stored_before = localStorage.getItem('talvo.probe');
  localStorage.setItem('talvo.probe', 'kept');
  const platform = await post('platform', {});
  results.platform = platform.status + ' ' + platform.headers.get('content-type') + ' ' + await platform.json();
  const big = new Uint8Array(3 * 1024 * 1024 + 5);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 255;
  const upload = await fetch('/__talvo_ipc__/provider_upload', {
    method: 'POST', headers: {'content-type': 'application/octet-stream'}, body: big});
  results.streamed = upload.status + ' ' + await upload.text();
  const missing = await post('no_such_cmd', {});
  results.missing = missing.status + ' ' + await missing.text();
  try {
    const wasm = await WebAssembly.instantiateStreaming(fetch('/empty.wasm'));
    results.wasm = typeof wasm.instance;
  } catch (e) { results.wasm = String(e); }
  results.frame = await frameAnswer;
  await post('report', results);
})().catch(e => post('report', {error: String(e)}));
</script></body></html>)";

class ProbeAssets final : public AssetProvider {
 public:
  std::optional<std::string> get(std::string_view path) const override {
    if (path == "/index.html") return std::string(kProbePage);
    if (path == "/empty.wasm") return std::string("\0asm\x01\0\0\0", 8);
    return std::nullopt;
  }
  std::vector<std::string> list() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

class WebContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One private display for the whole process: GTK opens its display once.
    static testing::PrivateDisplay display;
    setenv("DISPLAY", display.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  WebContextTest() : dispatcher_(states_, AsyncRuntime::shared()), channel_(dispatcher_) {
    channel_.set_shell_operations([this](CommandCall& call, Responder& respond, const CallOrigin&) {
      if (call.name == "platform") ++platform_calls_;
      if (call.name == "provider_upload") {
        // A raw body for a command that streams it arrives unread, to be read off the main thread.
        auto stream = std::get<RawBody>(call.payload).stream;
        std::thread([stream, respond] {
          std::uint64_t size = 0, sum = 0;
          std::vector<char> piece(256 * 1024);
          for (Result<std::size_t> n = stream ? stream->read(piece) : Result<std::size_t>(0); n && *n > 0;
               n = stream->read(piece)) {
            for (std::size_t i = 0; i < *n; ++i) sum += static_cast<unsigned char>(piece[i]);
            size += *n;
          }
          const std::string text = std::string(stream ? "stream " : "whole ") + std::to_string(size) + " " +
                                   std::to_string(sum);
          respond(CommandAnswer{CommandAnswer::Kind::Json, Json(text).dump()});
        }).detach();
        return true;
      }
      if (call.name != "report") return false;
      report_ = std::get<Json>(call.payload);
      respond(CommandAnswer{CommandAnswer::Kind::Json, "null"});
      return true;
    });
  }

  // Loads the probe page in a fresh context over `storage` and answers its report.
  Json run_probe(const std::filesystem::path& storage) {
    report_ = Json();
    AppScheme scheme(assets_, channel_, storage / "projects");
    WebKitWebView* main_view = nullptr;
    WebKitWebContext* context = new_app_web_context(storage, scheme, [&main_view](WebKitWebView* view) {
      return view == main_view ? std::optional<std::string>("main") : std::nullopt;
    });
    GtkWidget* window = gtk_offscreen_window_new();
    main_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(main_view, "talvo://localhost/index.html");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (report_.is_null() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    gtk_widget_destroy(window);
    g_object_unref(context);
    // Let the web view's processes wind down before the scheme goes away.
    const auto settle = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
    return report_;
  }

  testing::TempDir dir_;
  StateManager states_;
  Dispatcher dispatcher_;
  CommandChannel channel_;
  ProbeAssets assets_;
  Json report_;
  int platform_calls_ = 0;
};

TEST_F(WebContextTest, ThePageSchemeIsASecureOriginWithCommandsStorageAndStreamingWasm) {
  const Json report = run_probe(dir_.path() / "webview");
  ASSERT_FALSE(report.is_null()) << "the probe page never reported";
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["secure"], true);
  EXPECT_EQ(report["uuid"], true);
  EXPECT_EQ(report["digest"], 32);
  EXPECT_TRUE(report["stored_before"].is_null());
  EXPECT_EQ(report["platform"], "200 application/json linux");
  EXPECT_EQ(report["missing"], "404 command no_such_cmd not found");
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < 3 * 1024 * 1024 + 5; ++i) sum += (i * 7) & 255;
  EXPECT_EQ(report["streamed"], "200 \"stream " + std::to_string(3 * 1024 * 1024 + 5) + " " + std::to_string(sum) + "\"");
  EXPECT_EQ(report["wasm"], "object") << "WebAssembly.instantiateStreaming needs the content type as a header";
  // A frame of another origin (here a sandboxed one) is refused, and its call never runs.
  EXPECT_EQ(report["frame"], "frame:blocked");
  EXPECT_EQ(platform_calls_, 1);

  // A later run over the same folder finds what the page stored.
  const Json again = run_probe(dir_.path() / "webview");
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(again["stored_before"], "kept");
}

}  // namespace
}  // namespace talvo
