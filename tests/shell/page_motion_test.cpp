#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/command_table.hpp"
#include "base/async_runtime.hpp"
#include "shell/app_scheme.hpp"
#include "shell/desktop_process.hpp"
#include "shell/private_gtk.hpp"
#include "shell/main_window.hpp"
#include "shell/web_context.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

using namespace std::chrono_literals;

// A signed-out account on the live service: the page shows the sign-in screen with its
// animated brand panel.
constexpr const char* kSignedOut =
    R"({"mode":"live","user":null,"onboarding":{"done":false,"interests":[]},)"
    R"("config":{"oauth_providers":["google"],"email_enabled":true,"terms_url":"https://example.test/terms",)"
    R"("privacy_url":"https://example.test/privacy"}})";

// What the page reports about itself: whether it holds the focus, and its animations.
constexpr const char* kMotionProbe = R"((() => {
  const all = document.getAnimations();
  return JSON.stringify({
    signIn: document.querySelector('.brand-panel') !== null,
    focused: document.hasFocus(),
    animations: all.length,
    running: all.filter((a) => a.playState === 'running').length,
  });
})())";

// The real web bundle in a real main window on a private Xvfb screen without a window manager,
// where the focus goes where the program puts it.
class PageMotionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::open_private_gtk()); }

  PageMotionTest() : dispatcher_(states_, AsyncRuntime::shared(), command_table()), channel_(dispatcher_) {
    channel_.set_shell_operations([this](CommandCall& call, Responder& respond, const CallOrigin&) {
      if (call.name != "account_state") return false;
      ++account_state_calls_;
      respond(CommandAnswer{CommandAnswer::Kind::Json, kSignedOut});
      return true;
    });
  }

  void SetUp() override {
    scheme_ = std::make_unique<AppScheme>(assets_, channel_, dir_.path() / "projects");
    context_ = new_app_web_context(dir_.path() / "webview", *scheme_, [this](WebKitWebView* view) {
      return view == main_.view ? std::optional<std::string>("main") : std::nullopt;
    });
    main_ = open_window(WindowSettings{}, context_);
  }

  void TearDown() override {
    if (other_) gtk_widget_destroy(other_);
    gtk_widget_destroy(main_.widget);
    // The context calls back into the scheme until it is finalised; the scheme goes with the fixture.
    EXPECT_TRUE(testing::release_and_wait_until_gone(context_)) << "the web context outlived its views";
  }

  // Runs a probe in the page and answers its report, or null when the page gave none in time.
  // A busy web process may answer after the wait gave up: the answer then lands in state the
  // call shares with this one, never in a frame that has returned.
  Json probe(const char* script = kMotionProbe) {
    struct Pending {
      Json answer;
      bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    webkit_web_view_evaluate_javascript(
        main_.view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::shared_ptr<Pending>> owned(static_cast<std::shared_ptr<Pending>*>(data));
          Pending& p = **owned;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            char* text = jsc_value_to_string(value);
            p.answer = Json::parse(text, nullptr, false);
            g_free(text);
            g_object_unref(value);
          }
          p.done = true;
        },
        new std::shared_ptr<Pending>(pending));
    testing::iterate_main_loop_until([&] { return pending->done; }, 60s);
    return pending->answer;
  }

  // Probes until `wanted` holds for the report; answers the last report. The deadline only
  // stops a test that would otherwise hang.
  Json probe_until(const std::function<bool(const Json&)>& wanted, const char* script = kMotionProbe) {
    Json report;
    testing::iterate_main_loop_until(
        [&] {
          report = probe(script);
          return report.is_object() && wanted(report);
        },
        120s);
    return report;
  }

  // Gives the focus to a second window, as a user does by clicking elsewhere.
  void focus_elsewhere() {
    other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other_), 200, 100);
    gtk_window_move(GTK_WINDOW(other_), 1380, 880);
    gtk_widget_show_all(other_);
    gtk_window_present(GTK_WINDOW(other_));
  }

  testing::TempDir dir_;
  StateManager states_;
  Dispatcher dispatcher_;
  CommandChannel channel_;
  EmbeddedAssets assets_;
  std::unique_ptr<AppScheme> scheme_;
  WebKitWebContext* context_ = nullptr;
  MainWindow main_;
  GtkWidget* other_ = nullptr;
  int account_state_calls_ = 0;
};

TEST_F(PageMotionTest, TheSignInScreenAnimatesOnlyWhileItsWindowHoldsTheFocus) {
  // Focused: the brand panel's tiles move.
  Json report =
      probe_until([](const Json& r) { return r["signIn"] == true && r["focused"] == true && r["running"] > 0; });
  ASSERT_EQ(report["signIn"], true) << report.dump();
  ASSERT_EQ(report["focused"], true) << "the window never got the focus: " << report.dump();
  EXPECT_GT(report["running"].get<int>(), 0) << report.dump();

  // Unfocused: the same animations stay on the page, every one of them paused.
  focus_elsewhere();
  report = probe_until([](const Json& r) { return r["focused"] == false && r["running"] == 0; });
  EXPECT_EQ(report["focused"], false) << report.dump();
  EXPECT_EQ(report["running"], 0) << report.dump();
  EXPECT_GT(report["animations"].get<int>(), 0) << report.dump();

  // Focused again: they resume.
  gtk_window_present(GTK_WINDOW(main_.widget));
  report = probe_until([](const Json& r) { return r["focused"] == true && r["running"] > 0; });
  EXPECT_GT(report["running"].get<int>(), 0) << report.dump();

  // Start-up asked for the account state once; focus changes of a signed-out page ask nothing.
  EXPECT_EQ(account_state_calls_, 1);
}

// Asks for the microphone and the camera and keeps what happened. Whether the web view can then
// record depends on the media framework's plug-ins installed (recording needs GStreamer's
// transcodebin), so that is reported but not required here.
constexpr const char* kCaptureStart = R"((() => {
  window.__capture = {};
  const media = navigator.mediaDevices;
  media.getUserMedia({ audio: true }).then((stream) => {
    window.__capture.audio = stream.getAudioTracks().length === 1 ? 'granted' : 'no track';
    try {
      const recorder = new MediaRecorder(stream);
      recorder.start(250);
      window.__capture.recorder = recorder.state;
      recorder.stop();
    } catch (error) {
      window.__capture.recorder = error.name;
    }
    stream.getTracks().forEach((track) => track.stop());
  }, (error) => { window.__capture.audio = error.name; });
  media.getUserMedia({ video: true }).then(() => { window.__capture.video = 'granted'; }, (error) => { window.__capture.video = error.name; });
  return '{}';
})())";
constexpr const char* kCaptureReport = "JSON.stringify(window.__capture || {})";

// The window's own page may open the microphone (the web view's stand-in devices, as this
// screen has no sound card) and has the recorder; a camera is refused.
TEST_F(PageMotionTest, TheOwnPageMayOpenTheMicrophoneButNotTheCamera) {
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(main_.view), TRUE);
  // Capture needs the window to hold the focus.
  probe_until([](const Json& r) { return r["signIn"] == true && r["focused"] == true; });
  probe(kCaptureStart);
  Json report =
      probe_until([](const Json& r) { return r.contains("recorder") && r.contains("video"); }, kCaptureReport);
  EXPECT_EQ(report["audio"], "granted") << report.dump();
  EXPECT_EQ(report["recorder"], "recording") << report.dump();
  EXPECT_EQ(report["video"], "NotAllowedError") << report.dump();
}

}  // namespace
}  // namespace talvo
