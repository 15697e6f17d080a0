#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_text.hpp"
#include "artifacts/test_files.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// A data folder left readable by other users (an install from before, or a loose mask) is
// made private at start, and what the app writes afterwards is private from the start.
TEST(PrivateDataFolder, StartTightensAnOpenFolderAndNewFilesArePrivate) {
  TempDir home;
  const fs::path data = home.path() / "app.talvo.desktop";
  write_file(data / "projects" / "p1" / "artifacts" / "0123456789abcdef.png", "png");
  write_file(data / "notes.txt", "notes");
  for (const auto& folder :
       {data, data / "projects", data / "projects" / "p1", data / "projects" / "p1" / "artifacts"}) {
    fs::permissions(folder, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  }
  for (const auto& file : {data / "notes.txt", data / "projects" / "p1" / "artifacts" / "0123456789abcdef.png"}) {
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  fs::create_symlink("/etc/hostname", data / "link");

  ServeProcess app({}, {{"XDG_DATA_HOME", home.path().string()}});
  auto stored = app.call_bytes("store_artifact", "abc", {{"x-talvo-ext", "txt"}, {"x-talvo-project", "p2"}});
  ASSERT_EQ(stored.status, 200) << stored.body;
  ASSERT_EQ(fs::path(Json::parse(stored.body)["path"].get<std::string>()).parent_path(),
            data / "projects" / "p2" / "artifacts");
  ASSERT_TRUE(fs::exists(data / "talvo.sqlite"));

  const auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };
  EXPECT_EQ(mode(data), fs::perms::owner_all);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_symlink()) continue;
    const fs::perms wanted =
        entry.is_directory() ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(entry.path()), wanted) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, 8);
  // A link's target is not the app's to change.
  EXPECT_NE(fs::status("/etc/hostname").permissions() & fs::perms::others_read, fs::perms::none);
}

}  // namespace
}  // namespace talvo::testing
