#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <system_error>
#include <thread>

#include "shell/desktop_process.hpp"
#include "store/database.hpp"
#include "store/sqlite_file.hpp"
#include "support/test_artifacts.hpp"

namespace talvo::testing {
namespace {

using namespace std::chrono_literals;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> window_geometry(const PrivateDisplay& display) {
  auto info = display.run("xwininfo -name Talvo");
  if (!info) return std::nullopt;
  auto number = [&](const std::string& label) {
    std::smatch m;
    return std::regex_search(*info, m, std::regex(label + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
  };
  return Geometry{number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// Rows of the window that hold dark pixels, grouped into bands of consecutive rows: one
// band per line of text on the light page.
int text_bands(const std::string& rgb, int width, int rows) {
  int bands = 0;
  bool in_band = false;
  for (int y = 0; y < rows; ++y) {
    bool ink = false;
    for (int x = 0; x < width && !ink; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
      ink = p[0] + p[1] + p[2] < 3 * 110;
    }
    if (ink && !in_band) ++bands;
    in_band = ink;
  }
  return bands;
}

// Share of pixels the page painted: an unpainted web view stays black on the bare X screen.
double painted_share(const std::string& rgb) {
  std::size_t painted = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + i;
    if (p[0] + p[1] + p[2] > 3 * 24) ++painted;
  }
  return rgb.empty() ? 0 : double(painted) / double(rgb.size() / 3);
}

TEST(DesktopWindow, OpensTheMainWindowOnTheEmbeddedPageWhichAsksForTheAccountState) {
  PrivateDisplay display;
  DesktopProcess app(&display, {{"TALVO_LOG_COMMANDS", "1"}});
  app.start();

  ASSERT_TRUE(app.wait_for_output("talvo: command account_state answered", 60s)) << app.stderr_text();

  const auto geometry = window_geometry(display);
  ASSERT_TRUE(geometry) << "no window titled Talvo";
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 820);
  const auto hints = display.run("xprop -name Talvo WM_NORMAL_HINTS");
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find("minimum size: 960 by 600"), std::string::npos) << *hints;
  EXPECT_EQ(hints->find("maximum size"), std::string::npos) << *hints;
  // The drawn icon, at the size the program asks for large icons.
  const auto icon = display.run("xprop -name Talvo -notype -f _NET_WM_ICON 32c _NET_WM_ICON");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->starts_with("_NET_WM_ICON = 256, 256, ")) << icon->substr(0, 200);
  // The data folder and the database exist before the page could ask for anything.
  EXPECT_TRUE(std::filesystem::is_regular_file(app.data_home() / "app.talvo.desktop" / "talvo.sqlite"));
  // The web view keeps its storage in the app data folder, not in the user's general cache.
  EXPECT_TRUE(std::filesystem::is_directory(app.data_home() / "app.talvo.desktop" / "webview" / "data"));

  // The first screen (the splash with its message, or sign-in) paints at least two lines of text.
  const auto shot = test_artifact("desktop-window.png");
  const std::string crop = std::to_string(geometry->width) + "x" + std::to_string(geometry->height) + "+" +
                           std::to_string(geometry->x) + "+" + std::to_string(geometry->y);
  std::string rgb;
  int bands = 0;
  // Painting has no signal outside the process: look until the text shows. A slow machine
  // takes longer; only a page that never paints meets the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (bands < 2 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(display.run("import -window root " + shot.string()));
    auto pixels = display.run("convert " + shot.string() + " -crop " + crop + " +repage -depth 8 rgb:-");
    ASSERT_TRUE(pixels);
    rgb = std::move(*pixels);
    ASSERT_EQ(rgb.size(), std::size_t(geometry->width) * geometry->height * 3);
    bands = text_bands(rgb, geometry->width, geometry->height);
    if (bands < 2) std::this_thread::sleep_for(250ms);
  }
  EXPECT_GE(bands, 2) << "the first screen's text should show; see " << shot;
  EXPECT_GT(painted_share(rgb), 0.9) << "the page should be painted; see " << shot;

  EXPECT_EQ(app.stop(), 0) << app.stderr_text();

  // Everything the app and its web view wrote, storage included, is the user's alone.
  namespace fs = std::filesystem;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app.data_home() / "app.talvo.desktop")) {
    if (entry.is_symlink()) continue;
    // The web view's storage process can outlive the app by a moment and close its
    // databases as the walk passes, removing their shared-memory files. A file gone has no
    // mode to check; its status would read as "unknown", which has every bit set.
    std::error_code gone;
    const fs::file_status status = fs::symlink_status(entry.path(), gone);
    if (!fs::exists(status)) continue;
    const fs::perms mode = status.permissions() & fs::perms::mask;
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << entry.path();
    files += entry.is_regular_file() && entry.path().string().find("/webview/") != std::string::npos;
  }
  EXPECT_GT(files, 0) << "the web view should have stored something";
}

TEST(DesktopWindow, ASetupFailureStopsWithExitCode101AndOpensNoWindow) {
  PrivateDisplay display;
  DesktopProcess app(&display);
  // A file stands where the app data folder should be.
  std::filesystem::create_directories(app.data_home());
  std::ofstream(app.data_home() / "app.talvo.desktop") << "not a folder";
  app.start();

  std::optional<int> code;
  bool window_seen = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!code && std::chrono::steady_clock::now() < deadline) {
    window_seen = window_seen || display.run("xwininfo -name Talvo").has_value();
    code = app.wait_for_exit(50ms);
  }
  ASSERT_TRUE(code) << "still running";
  EXPECT_EQ(*code, 101);
  EXPECT_FALSE(window_seen);
  const std::string system_message = std::make_error_code(std::errc::not_a_directory).message();
  EXPECT_NE(app.stderr_text().find("talvo: setting up the application failed: " + system_message), std::string::npos)
      << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("io error"), std::string::npos);
}

TEST(DesktopWindow, AStoreWrittenByANewerVersionStopsTheStartAndIsLeftAsItWas) {
  PrivateDisplay display;
  DesktopProcess app(&display);
  const auto store = app.data_home() / "app.talvo.desktop" / "talvo.sqlite";
  std::filesystem::create_directories(store.parent_path());
  const int newer = schema_version() + 1;
  {
    SqliteFile file(store, true);
    file.exec("CREATE TABLE albums (id TEXT PRIMARY KEY); INSERT INTO albums VALUES ('a-1'); PRAGMA user_version = " +
              std::to_string(newer));
  }
  app.start();

  const auto code = app.wait_for_exit(60s);
  ASSERT_TRUE(code) << "still running";
  EXPECT_EQ(*code, 101);
  EXPECT_NE(app.stderr_text().find("talvo: setting up the application failed: database error: talvo.sqlite was "
                                   "written by a newer version of Talvo (schema version " +
                                   std::to_string(newer) + "; this version knows up to " +
                                   std::to_string(schema_version()) + "). Update Talvo to open it.\n"),
            std::string::npos)
      << app.stderr_text();
  SqliteFile file(store);
  EXPECT_EQ(file.value("PRAGMA user_version"), std::to_string(newer));
  EXPECT_EQ(file.rows("SELECT name FROM sqlite_master"),
            (std::vector<SqliteFile::Row>{{"albums"}, {"sqlite_autoindex_albums_1"}}));
  EXPECT_EQ(file.count("albums"), 1);
}

TEST(DesktopWindow, WithoutADisplayTheProgramStopsWithExitCode101) {
  DesktopProcess app(nullptr);
  app.start();
  const auto code = app.wait_for_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 101);
  EXPECT_NE(app.stderr_text().find("talvo: running the application failed: cannot open display"), std::string::npos)
      << app.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(app.data_home() / "app.talvo.desktop"));
}

}  // namespace
}  // namespace talvo::testing
