#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "artifacts/file_version.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Sets the file's modification time, so a change of content alone is what is looked at.
void set_modified(const fs::path& path, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What an export's source may go through while it is copied, each of the same size as before.
TEST(FileVersion, ASameSizeChangeOfTheSourceIsSeen) {
  const timespec earlier{1'700'000'000, 0};
  const struct {
    const char* what;
    bool changed;
    void (*change)(const fs::path&);
  } cases[] = {
      {"left alone", false, [](const fs::path&) {}},
      {"read again", false,
       [](const fs::path& path) {
         std::ifstream in(path);
         std::string ignored;
         in >> ignored;
       }},
      {"rewritten in place", true,
       [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << "B"; }},
      // Any program may set a file's write time back; its change time is the kernel's.
      {"rewritten in place with its old write time put back", true,
       [](const fs::path& path) {
         std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << "B";
         set_modified(path, timespec{1'700'000'000, 0});
       }},
      {"replaced by another file moved over its name, at the same time stamp", true,
       [](const fs::path& path) {
         const fs::path other = path.string() + ".new";
         testing::write_file(other, "AAAA");
         set_modified(other, timespec{1'700'000'000, 0});
         fs::rename(other, path);
       }},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path source = dir.path() / "source.png";
    testing::write_file(source, "AAAA");
    set_modified(source, earlier);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto before = settled_file_version(fd);
    ASSERT_TRUE(before);
    c.change(source);
    EXPECT_EQ(fs::file_size(source), 4u) << c.what;
    EXPECT_EQ(!still_same_version(fd, source, *before), c.changed) << c.what;
    ::close(fd);
  }
}

}  // namespace
}  // namespace talvo
