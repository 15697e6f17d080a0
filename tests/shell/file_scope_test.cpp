/*
 * Checks percent decoding, the mapping from a scope pattern to a folder, and the opening of files
 * confined to that folder. The first two are tested on plain strings and paths. The last runs
 * against a real tree that the fixture builds afresh for each test, with links, a fifo and files
 * outside the scope, and it expects either an open descriptor or one particular refusal.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "base/hex_text.hpp"
#include "shell/file_scope.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

TEST(PercentDecode, DecodesOnceAndRefusesBrokenEscapesAndNul) {
  EXPECT_EQ(percent_decode_strict("%2Ftmp%2Fa%20b.png"), "/tmp/a b.png");
  EXPECT_EQ(percent_decode_strict("/plain/path"), "/plain/path");
  // %25 turns into %, which leaves the text %2e%2e; a second pass would make that "..", a step up
  // the tree.
  EXPECT_EQ(percent_decode_strict("%252e%252e"), "%2e%2e");  // once, not twice
  EXPECT_EQ(percent_decode_strict("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_FALSE(percent_decode_strict("%00"));
  EXPECT_FALSE(percent_decode_strict("a%2"));
  EXPECT_FALSE(percent_decode_strict("%zz"));
  // The length is given because a view built from the literal alone would stop at the NUL and hold
  // just "a".
  EXPECT_FALSE(percent_decode_strict(std::string_view("a\0b", 3)));
}

TEST(ScopeFolder, NamesAFolderUnderTheDataFolder) {
  const fs::path data = "/data/app.talvo.desktop";
  EXPECT_EQ(scope_folder("$APPDATA/projects/**", data), data / "projects");
  EXPECT_EQ(scope_folder("$APPDATA/**", data), data);
  EXPECT_FALSE(scope_folder("$APPDATA/../**", data));
  EXPECT_FALSE(scope_folder("$HOME/**", data));
  EXPECT_FALSE(scope_folder("$APPDATA/projects/*.png", data));
  // Joining a path with an absolute one drops the left side, so data / "/etc" is "/etc".
  EXPECT_FALSE(scope_folder("$APPDATA//etc/**", data));  // would name /etc
}

// A data folder with a projects tree, a secret beside it and a few links.
class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "app.talvo.desktop";
    projects_ = data_ / "projects";
    fs::create_directories(projects_ / "p1" / "artifacts");
    // Shares its leading characters with projects, so a check that compared bare string prefixes
    // would let it in.
    fs::create_directories(data_ / "projects-old");
    write(projects_ / "p1" / "artifacts" / "image.png", "png bytes");
    write(projects_ / "p1" / "artifacts" / "a b#?.txt", "odd name");
    write(data_ / "talvo.sqlite", "secret database");
    write(data_ / "projects-old" / "x.png", "sibling");
    write(dir_.path() / "outside.txt", "outside");
    fs::create_symlink(data_ / "talvo.sqlite", projects_ / "p1" / "link-out");
    fs::create_symlink(projects_ / "p1" / "artifacts" / "image.png", projects_ / "p1" / "link-in");
    fs::create_symlink(data_, projects_ / "p1" / "dir-link-out");
    ::mkfifo((projects_ / "p1" / "fifo").c_str(), 0600);
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next step; the parent folder must already exist.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  std::expected<ScopedFile, ScopeRefusal> open(const fs::path& path) { return open_in_scope(projects_, path.string()); }

  testing::TempDir dir_;
  fs::path data_;
  fs::path projects_;
};

TEST_F(FileScopeTest, ServesRegularFilesInsideTheFolderReadOnly) {
  // Joining paths does not normalise them, so the dots reach open_in_scope as written.
  for (const auto& path : {projects_ / "p1" / "artifacts" / "image.png", projects_ / "p1" / "link-in",
                           projects_ / "p1" / "." / "artifacts" / ".." / "artifacts" / "image.png"}) {
    auto file = open(path);
    ASSERT_TRUE(file) << path;
    // "png bytes" is 9 bytes long; through link-in this is the target's size, not the link's.
    EXPECT_EQ(file->size, 9u);
    EXPECT_EQ(file->path, fs::canonical(projects_ / "p1" / "artifacts" / "image.png"));
    char byte;
    EXPECT_EQ(::read(file->fd, &byte, 1), 1);
    EXPECT_EQ(::write(file->fd, "x", 1), -1) << "opened for writing";
  }
  EXPECT_TRUE(open(projects_ / "p1" / "artifacts" / "a b#?.txt"));
}

TEST_F(FileScopeTest, RefusesEverythingThatLeavesTheFolder) {
  // The targets outside the folder exist, so OutsideScope cannot be mistaken for a missing file.
  // The folder itself counts as outside, while p1 below it is inside but not a regular file.
  const std::pair<fs::path, ScopeRefusal> cases[] = {
      {projects_ / ".." / "talvo.sqlite", ScopeRefusal::OutsideScope},
      {projects_ / "p1" / ".." / ".." / ".." / "outside.txt", ScopeRefusal::OutsideScope},
      {projects_ / "p1" / "link-out", ScopeRefusal::OutsideScope},
      {projects_ / "p1" / "dir-link-out" / "talvo.sqlite", ScopeRefusal::OutsideScope},
      {data_ / "projects-old" / "x.png", ScopeRefusal::OutsideScope},
      {data_ / "talvo.sqlite", ScopeRefusal::OutsideScope},
      {"/etc/passwd", ScopeRefusal::OutsideScope},
      {projects_, ScopeRefusal::OutsideScope},
      {projects_ / "p1", ScopeRefusal::NotRegularFile},
      {projects_ / "p1" / "fifo", ScopeRefusal::NotRegularFile},
      {projects_ / "p1" / "missing.png", ScopeRefusal::NotFound},
      {"relative/image.png", ScopeRefusal::Malformed},
      {"", ScopeRefusal::Malformed},
  };
  for (const auto& [path, refusal] : cases) {
    auto file = open(path);
    ASSERT_FALSE(file) << path;
    EXPECT_EQ(file.error(), refusal) << path;
  }
  // 11 characters, the NUL and ".png" make 16; cut at the NUL it would be the /etc/passwd case
  // above.
  EXPECT_EQ(open_in_scope(projects_, std::string_view("/etc/passwd\0.png", 16)).error(), ScopeRefusal::Malformed);
}

TEST_F(FileScopeTest, AFolderThatDoesNotExistServesNothing) {
  // The requested file exists, so the refusal comes from the absent scope folder.
  auto file = open_in_scope(data_ / "nothing-here", (projects_ / "p1" / "artifacts" / "image.png").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), ScopeRefusal::NotFound);
}

}  // namespace
}  // namespace talvo
