#include <gtest/gtest.h>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "app/command_table.hpp"
#include "base/async_runtime.hpp"
#include "shell/desktop_process.hpp"
#include "shell/private_gtk.hpp"
#include "shell/gtk_window_host.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_services.hpp"
#include "support/shipped_build.hpp"

namespace talvo {
namespace {

using namespace std::chrono_literals;

// Turns the main loop, sleeping between its events, until the condition holds. The deadline
// only stops a test that would otherwise hang (well inside CTest's limit for these tests): a slow
// machine takes longer, never fails.
bool iterate_until(const std::function<bool()>& done) { return testing::iterate_main_loop_until(done, 240s); }

// Lets the X server answer everything sent so far, then handles the events that are waiting.
// Bounded in turns: a web view keeps sources of its own ready now and then.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  for (int turn = 0; turn < 200 && g_main_context_pending(nullptr); ++turn) g_main_context_iteration(nullptr, FALSE);
}

// The main window as the desktop shell builds it, on a private Xvfb screen of 1600x1000
// without a window manager.
class GtkWindowHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::open_private_gtk()); }

  void SetUp() override {
    context_ = webkit_web_context_new_ephemeral();
    WindowSettings settings;
    settings.x = 100;
    settings.y = 60;
    main_ = open_window(settings, context_);
    host_->add_window(settings, GTK_WINDOW(main_.widget), main_.view);
    ASSERT_TRUE(iterate_until([this] {
      GdkWindow* surface = gtk_widget_get_window(main_.widget);
      return gtk_widget_get_mapped(main_.widget) && gdk_window_get_width(surface) == 1280 &&
             gdk_window_get_height(surface) == 820;
    }));
  }

  void TearDown() override {
    set_shell_window_host(nullptr);
    if (main_.widget) gtk_widget_destroy(main_.widget);
    settle();
    g_object_unref(context_);
  }

  // A second window that is realised but never shown: GDK keeps its state itself, so the
  // maximise round trip can be watched without a window manager.
  GtkWindow* hidden_window(const std::string& label) {
    WindowSettings settings;
    settings.label = label;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(widget), 400, 300);
    gtk_widget_realize(widget);
    host_->add_window(settings, GTK_WINDOW(widget), nullptr);
    return GTK_WINDOW(widget);
  }

  WebKitWebContext* context_ = nullptr;
  MainWindow main_;
  std::shared_ptr<GtkWindowHost> host_ = std::make_shared<GtkWindowHost>();
};

TEST_F(GtkWindowHostTest, ReportsTheFactsOfTheRealWindow) {
  EXPECT_EQ(host_->window_labels(), std::vector<std::string>{"main"});
  const auto facts = host_->window("main");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->label, "main");
  EXPECT_EQ(facts->title, "Talvo");
  EXPECT_EQ(facts->inner_size, std::pair(1280, 820));
  EXPECT_EQ(facts->inner_position, std::pair(100, 60));
  // Without a window manager nothing frames the window.
  EXPECT_EQ(facts->outer_size, std::pair(1280, 820));
  EXPECT_EQ(facts->outer_position, std::pair(100, 60));
  EXPECT_EQ(facts->scale_factor, 1.0);
  const std::pair<const char*, bool> flags[] = {
      {"fullscreen", facts->fullscreen},   {"minimized", facts->minimized},         {"maximized", facts->maximized},
      {"decorated", facts->decorated},     {"resizable", facts->resizable},         {"maximizable", facts->maximizable},
      {"minimizable", facts->minimizable}, {"closable", facts->closable},           {"visible", facts->visible},
      {"enabled", facts->enabled},         {"always on top", facts->always_on_top},
  };
  const std::map<std::string, bool> expected = {
      {"fullscreen", false}, {"minimized", false},  {"maximized", false},     {"decorated", true},
      {"resizable", true},   {"maximizable", true}, {"minimizable", true},    {"closable", true},
      {"visible", true},     {"enabled", true},     {"always on top", false},
  };
  for (const auto& [name, value] : flags) EXPECT_EQ(value, expected.at(name)) << name;
  ASSERT_TRUE(facts->theme);
  EXPECT_TRUE(*facts->theme == "light" || *facts->theme == "dark") << *facts->theme;

  EXPECT_FALSE(host_->window("Main"));
  EXPECT_FALSE(host_->current_monitor("Main"));
}

TEST_F(GtkWindowHostTest, ListsTheScreenAsTheOnlyMonitorAndFindsTheCursorOnIt) {
  const auto monitors = host_->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].position, std::pair(0, 0));
  EXPECT_EQ(monitors[0].size, std::pair(1600, 1000));
  EXPECT_EQ(monitors[0].scale_factor, 1.0);
  const auto current = host_->current_monitor("main");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->size, monitors[0].size);
  EXPECT_EQ(current->name, monitors[0].name);

  const auto cursor = host_->cursor_position();
  ASSERT_TRUE(cursor);
  EXPECT_GE(cursor->first, 0);
  EXPECT_LT(cursor->first, 1600);
  EXPECT_GE(cursor->second, 0);
  EXPECT_LT(cursor->second, 1000);
}

TEST_F(GtkWindowHostTest, TheMaximiseToggleFlipsTheWindowState) {
  GtkWindow* hidden = hidden_window("other");
  ASSERT_TRUE(host_->toggle_maximize("other"));
  EXPECT_TRUE(iterate_until([&] { return host_->window("other")->maximized; }));
  ASSERT_TRUE(host_->toggle_maximize("other"));
  EXPECT_TRUE(iterate_until([&] { return !host_->window("other")->maximized; }));

  // A shown window asks the window manager, which this screen lacks: the request is sent
  // and the window keeps its state and size.
  ASSERT_TRUE(host_->toggle_maximize("main"));
  settle();
  EXPECT_EQ(host_->window("main")->inner_size, std::pair(1280, 820));

  const auto missing = host_->toggle_maximize("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display_text(), "There is no window labelled nope.");

  gtk_widget_destroy(GTK_WIDGET(hidden));
  EXPECT_EQ(host_->window_labels(), std::vector<std::string>{"main"});
}

// Whether the window manager has framed the window: it sets the frame's extents when it takes a
// window in. A maximise asked before then may be dropped, so the tests wait for this.
bool framed_by_window_manager(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  const bool found = gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"), GDK_NONE, 0, 4,
                                      FALSE, &type, &format, &length, &data);
  g_free(data);
  return found && length > 0;
}

// A window manager on its own screen, for as long as the object lives: openbox with a home of its
// own (its settings and log), its output on /dev/null and a session of its own, so that nothing of
// the test run's (a terminal's signals, a pipe that fills while its reader is busy) reaches it.
class WindowManager {
 public:
  explicit WindowManager(const testing::PrivateDisplay& screen) : screen_(screen) {
    const std::string display = "DISPLAY=" + screen.name();
    const std::string home = "HOME=" + home_.path().string();
    // Run once openbox has started and is about to handle events: windows mapped from then on are
    // taken in as it reads them.
    const std::string announce = "/usr/bin/touch " + started_file().string();
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), const_cast<char*>("--startup"),
                    const_cast<char*>(announce.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(display.c_str()), const_cast<char*>(home.c_str()), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (posix_spawnp(&pid_, "openbox", &files, &attributes, argv, envp) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }
  ~WindowManager() {
    if (running()) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether openbox still runs; once it has ended, what it said of its end.
  bool running() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // Until openbox has started; one that gave up ends the wait at once. The deadline only stops a
  // test that would otherwise hang.
  bool wait_until_running() {
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (running() && !std::filesystem::exists(started_file()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return running() && std::filesystem::exists(started_file());
  }
  // What the screen and openbox show, for a wait that came to nothing.
  std::string account() {
    std::string text = running() ? "openbox runs" : "openbox ended with status " + std::to_string(status_);
    std::ifstream log(home_.path() / ".cache" / "openbox" / "openbox.log");
    text += "; its log: " + std::string(std::istreambuf_iterator<char>(log), {});
    text += "\nthe screen's windows: " + screen_.run("xwininfo -root -tree").value_or("(none)");
    return text;
  }

 private:
  std::filesystem::path started_file() const { return home_.path() / "started"; }

  const testing::PrivateDisplay& screen_;
  testing::TempDir home_;
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST_F(GtkWindowHostTest, UnderAWindowManagerTheToggleMaximisesAndRestoresAShownWindow) {
  // GTK 3 trips over its own settings when a display closes, so this one stays open.
  static testing::PrivateDisplay screen;
  WindowManager manager(screen);
  ASSERT_TRUE(manager.wait_until_running()) << manager.account();
  static GdkDisplay* display = gdk_display_open(screen.name().c_str());
  ASSERT_TRUE(display);
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_screen(GTK_WINDOW(widget), gdk_display_get_default_screen(display));
  gtk_window_set_default_size(GTK_WINDOW(widget), 640, 400);
  WindowSettings settings;
  settings.label = "managed";
  host_->add_window(settings, GTK_WINDOW(widget), nullptr);
  gtk_widget_show_all(widget);
  // Framed once openbox has read the map request, however long a busy machine takes; an openbox
  // that ended ends the wait.
  ASSERT_TRUE(iterate_until([&] {
                return (gtk_widget_get_mapped(widget) && framed_by_window_manager(widget)) || !manager.running();
              }) &&
              manager.running())
      << manager.account();

  ASSERT_TRUE(host_->toggle_maximize("managed"));
  EXPECT_TRUE(iterate_until([&] {
    const auto facts = host_->window("managed");
    return facts->maximized && facts->inner_size.first == 1600;
  })) << host_->window("managed")->inner_size.first;
  ASSERT_TRUE(host_->toggle_maximize("managed"));
  EXPECT_TRUE(iterate_until([&] {
    const auto facts = host_->window("managed");
    return !facts->maximized && facts->inner_size == std::pair(640, 400);
  }));

  gtk_widget_destroy(widget);
  settle();
}

TEST_F(GtkWindowHostTest, CallsFromOtherThreadsRunOnTheMainLoopWithoutDeadlock) {
  // As under gtk_main: the main thread owns the loop's context.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  // On the owning thread a call answers in place.
  EXPECT_EQ(host_->window_labels(), std::vector<std::string>{"main"});

  auto facts = std::async(std::launch::async, [this] { return host_->window("main"); });
  auto monitors = std::async(std::launch::async, [this] { return host_->monitors(); });
  // Until the main thread turns its loop, nothing has answered.
  EXPECT_EQ(facts.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(iterate_until([&] {
    return facts.wait_for(0s) == std::future_status::ready && monitors.wait_for(0s) == std::future_status::ready;
  }));
  const auto answered = facts.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->inner_size, std::pair(1280, 820));
  EXPECT_EQ(monitors.get().size(), 1u);

  // The pool's threads, which run asynchronous commands, are answered the same way.
  std::promise<std::vector<std::string>> from_pool;
  AsyncRuntime::shared().spawn([this, &from_pool] { from_pool.set_value(host_->window_labels()); });
  auto labels = from_pool.get_future();
  ASSERT_TRUE(iterate_until([&] { return labels.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(labels.get(), std::vector<std::string>{"main"});
  g_main_context_release(nullptr);
}

TEST_F(GtkWindowHostTest, TheShellServicesAnswerFromTheInstalledWindow) {
  set_shell_window_host(host_);
  StateManager states;
  Dispatcher dispatcher(states, AsyncRuntime::shared(), command_table());
  CommandChannel channel(dispatcher);
  install_shell_services(channel);
  auto call = [&](const std::string& name, Json args = Json::object()) {
    CommandAnswer answer;
    channel.route(
        CommandCall{name, std::move(args), {}, {}}, [&answer](CommandAnswer a) { answer = std::move(a); },
        CallOrigin{"main", "talvo://localhost"});
    return answer;
  };
  EXPECT_EQ(call("plugin:window|get_all_windows").body, R"(["main"])");
  EXPECT_EQ(call("plugin:window|inner_size").body, R"({"width":1280,"height":820})");
  EXPECT_EQ(call("plugin:window|outer_position").body, R"({"x":100,"y":60})");
  EXPECT_EQ(call("plugin:window|is_maximized").body, "false");
  EXPECT_EQ(call("plugin:webview|webview_size").body, R"({"width":1280,"height":820})");
  EXPECT_EQ(call("plugin:window|available_monitors").body.substr(0, 1), "[");
  const auto at_point = call("plugin:window|monitor_from_point", {{"x", 1599}, {"y", 999}});
  EXPECT_NE(at_point.body.find(R"("size":{"width":1600,"height":1000})"), std::string::npos) << at_point.body;
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 1600}, {"y", 0}}).body, "null");
  const auto other = call("plugin:window|title", {{"label", "other"}});
  EXPECT_EQ(other.kind, CommandAnswer::Kind::Rejected);
  EXPECT_EQ(other.body, "There is no window labelled other.");
}

// The shipped build (NDEBUG) refuses the inspector: a suite of its own, which that build's run keeps.
class GtkWindowHostDeveloperToolsTest : public GtkWindowHostTest {};

TEST_F(GtkWindowHostDeveloperToolsTest, TheToggleOpensAndClosesTheInspectorInDevelopmentBuildsOnly) {
  if (!testing::built_for_development()) {
    const auto refused = host_->toggle_devtools("main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_text(), "This operation is not supported on this system.");
    return;
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(main_.view);
  ASSERT_TRUE(host_->toggle_devtools("main"));
  EXPECT_TRUE(iterate_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
  ASSERT_TRUE(host_->toggle_devtools("main"));
  EXPECT_TRUE(iterate_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
  EXPECT_FALSE(host_->toggle_devtools("nope"));
}

}  // namespace
}  // namespace talvo
