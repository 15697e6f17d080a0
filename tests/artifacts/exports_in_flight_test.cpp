#include "artifacts/exports_in_flight.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "artifacts/test_files.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// Makes the hidden file and its record in a child process that then ends without a word, as a
// killed export does; answers whether the child got that far.
bool abandon_export(const fs::path& data_dir, const fs::path& part) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto record = ExportInFlight::begin(data_dir);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool noted = record && fd >= 0 && record->note(part, fd) && ::write(fd, "half", 4) == 4;
    ::_exit(noted ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sweep removes what an ended process noted, only while it is still that very file, and
// leaves a record alone while its process is still writing.
TEST(ExportsInFlightTest, RemovesOnlyTheFileAnEndedExportNoted) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& part)> after_the_end;
    bool removed;
  };
  const Case cases[] = {
      {"the hidden file as it was left", [](const fs::path&) {}, true},
      {"another file put at that name",
       [](const fs::path& part) {
         write_file(part.parent_path() / "other", "the user's own");
         fs::rename(part.parent_path() / "other", part);
       },
       false},
      {"a link at that name to the noted file",
       [](const fs::path& part) {
         fs::rename(part, part.parent_path() / "moved");
         fs::create_symlink(part.parent_path() / "moved", part);
       },
       false},
  };
  for (const auto& c : cases) {
    TempDir data, user;
    const fs::path part = user.path() / ".Poster.png.0123abcd.part";
    ASSERT_TRUE(abandon_export(data.path(), part)) << c.name;
    c.after_the_end(part);
    remove_abandoned_exports(data.path());
    EXPECT_EQ(!fs::exists(fs::symlink_status(part)), c.removed) << c.name;
    EXPECT_TRUE(fs::is_empty(data.path() / "exports-in-flight")) << c.name;
  }

  {
    // A folder out of reach (a drive not plugged in) keeps its record until a start that reaches it.
    TempDir data, user;
    const fs::path folder = user.path() / "drive";
    const fs::path part = folder / ".Poster.png.89abcdef.part";
    fs::create_directories(folder);
    ASSERT_TRUE(abandon_export(data.path(), part));
    fs::rename(folder, user.path() / "unplugged");
    remove_abandoned_exports(data.path());
    EXPECT_FALSE(fs::is_empty(data.path() / "exports-in-flight"));
    fs::rename(user.path() / "unplugged", folder);
    remove_abandoned_exports(data.path());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::is_empty(data.path() / "exports-in-flight"));
  }

  TempDir data, user;
  const fs::path part = user.path() / ".Poster.png.4567cdef.part";
  auto running = ExportInFlight::begin(data.path());
  ASSERT_TRUE(running);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_TRUE(running->note(part, fd));
  remove_abandoned_exports(data.path());
  EXPECT_TRUE(fs::exists(part)) << "an export still under way lost its file";
  EXPECT_FALSE(fs::is_empty(data.path() / "exports-in-flight"));
  ::close(fd);
}

}  // namespace
}  // namespace talvo::testing
