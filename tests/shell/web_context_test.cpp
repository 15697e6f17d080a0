#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "base/async_runtime.hpp"
#include "shell/desktop_process.hpp"
#include "shell/private_gtk.hpp"
#include "shell/navigation_guard.hpp"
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
  setTimeout(() => resolve('frame:silent'), 30000);  // well inside the test's own deadline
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

  // Stored files: shown to the page, but a stored page is text in a sandbox of its own.
  const files = new URLSearchParams(location.search).get('files');
  const fileUrl = name => '/__talvo_file__/' + encodeURIComponent(files + '/' + name);
  results.image = await new Promise(resolve => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve('error');
    img.src = fileUrl('dot.png');
  });
  const stored = await fetch(fileUrl('page.html'));
  results.stored_headers = [stored.status, stored.headers.get('content-type'),
    stored.headers.get('content-security-policy'), stored.headers.get('x-content-type-options')].join(' | ');
  window.addEventListener('message', e => { if (e.data === 'stored page ran') post('report', {error: 'stored page ran'}); });
  const frame = document.createElement('iframe');
  frame.src = fileUrl('page.html');
  document.body.appendChild(frame);
  await post('report', results);
  // Last: an attempt to take the window elsewhere.
  location.href = 'https://outside.invalid/landing';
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
  static void SetUpTestSuite() { ASSERT_TRUE(testing::open_private_gtk()); }

  WebContextTest() : dispatcher_(states_, AsyncRuntime::shared(), command_table()), channel_(dispatcher_) {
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
          const std::string text =
              std::string(stream ? "stream " : "whole ") + std::to_string(size) + " " + std::to_string(sum);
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
    outside_.clear();
    const std::filesystem::path files = storage / "projects" / "p1" / "artifacts";
    std::filesystem::create_directories(files);
    std::ofstream(files / "page.html") << "<script>parent.postMessage('stored page ran', '*');"
                                          "fetch('/__talvo_ipc__/platform', {method: 'POST', body: '{}'})</script>";
    GdkPixbuf* dot = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    gdk_pixbuf_fill(dot, 0xff8800ff);
    gchar* png = nullptr;
    gsize png_size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(dot, &png, &png_size, "png", nullptr, nullptr));
    std::ofstream(files / "dot.png", std::ios::binary) << std::string(png, png_size);
    g_free(png);
    g_object_unref(dot);
    gchar* escaped = g_uri_escape_string(files.c_str(), nullptr, FALSE);
    const std::string page = std::string("talvo://localhost/index.html?files=") + escaped;
    g_free(escaped);

    AppScheme scheme(assets_, channel_, storage / "projects");
    WebKitWebView* main_view = nullptr;
    WebKitWebContext* context = new_app_web_context(storage, scheme, [&main_view](WebKitWebView* view) {
      return view == main_view ? std::optional<std::string>("main") : std::nullopt;
    });
    GtkWidget* window = gtk_offscreen_window_new();
    main_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
    guard_navigation(main_view, [this](const std::string& uri, bool user_asked) {
      outside_.push_back(uri + (user_asked ? " (asked)" : ""));
    });
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(main_view, page.c_str());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((report_.is_null() || outside_.size() < 2) && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    shown_uri_ = webkit_web_view_get_uri(main_view);
    gtk_widget_destroy(window);
    // The context calls back into the scheme until it is finalised.
    EXPECT_TRUE(testing::release_and_wait_until_gone(context)) << "the web context outlived its views";
    return report_;
  }

  testing::TempDir dir_;
  StateManager states_;
  Dispatcher dispatcher_;
  CommandChannel channel_;
  ProbeAssets assets_;
  Json report_;
  int platform_calls_ = 0;
  std::vector<std::string> outside_;
  std::string shown_uri_;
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
  EXPECT_EQ(report["streamed"],
            "200 \"stream " + std::to_string(3 * 1024 * 1024 + 5) + " " + std::to_string(sum) + "\"");
  EXPECT_EQ(report["wasm"], "object") << "WebAssembly.instantiateStreaming needs the content type as a header";
  // A frame of another origin (here a sandboxed one) is refused, and its call never runs.
  EXPECT_EQ(report["frame"], "frame:blocked");
  // A stored picture shows; a stored page is plain text in a sandbox and runs no script.
  EXPECT_EQ(report["image"], 3);
  EXPECT_EQ(report["stored_headers"], "200 | text/plain; charset=utf-8 | sandbox; default-src 'none' | nosniff");
  EXPECT_EQ(platform_calls_, 1);
  // Neither a stored page nor an outside address is ever shown in the view: both navigations
  // are refused.
  std::sort(outside_.begin(), outside_.end());
  ASSERT_EQ(outside_.size(), 2u);
  EXPECT_EQ(outside_[0], "https://outside.invalid/landing");
  EXPECT_TRUE(outside_[1].starts_with("talvo://localhost/__talvo_file__/") && outside_[1].ends_with("page.html"))
      << outside_[1];
  EXPECT_TRUE(shown_uri_.starts_with("talvo://localhost/index.html")) << shown_uri_;

  // A later run over the same folder finds what the page stored.
  const Json again = run_probe(dir_.path() / "webview");
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(again["stored_before"], "kept");
}

}  // namespace
}  // namespace talvo
