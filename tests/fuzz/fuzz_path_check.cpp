// The file-protocol path check. A scratch tree holds files inside the scope folder, files
// beside and above it, and links that lead out of it, in a circle, or back in. Whatever the
// check opens must be, by the kernel's own account of the open file (device and inode), one
// of the regular files inside the folder.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_check.hpp"
#include "shell/file_scope.hpp"

namespace {

namespace fs = std::filesystem;

std::pair<dev_t, ino_t> identity(const fs::path& path) {
  struct stat info {};
  FUZZ_CHECK(::stat(path.c_str(), &info) == 0);
  return {info.st_dev, info.st_ino};
}

struct Tree {
  fs::path root = talvo::fuzz::scratch_folder("path-check");
  fs::path scope = root / "data" / "artifacts";
  std::set<std::pair<dev_t, ino_t>> inside;

  Tree() {
    const auto write = [](const fs::path& path) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    };
    for (const char* name : {"a.png", "sub/b.mp4", "sub/deeper/c.txt", ".hidden"}) {
      write(scope / name);
      inside.insert(identity(scope / name));
    }
    write(root / "data" / "talvo.sqlite");
    write(root / "data" / "artifacts-other" / "d.png");
    write(root / "outside.txt");
    fs::create_directories(root / "outdir");
    write(root / "outdir" / "e.txt");
    fs::create_symlink("../../outside.txt", scope / "out-link");
    fs::create_symlink("../../outdir", scope / "out-dir-link");
    fs::create_symlink("a.png", scope / "in-link");
    fs::create_symlink("sub", scope / "sub-link");
    fs::create_symlink("loop-b", scope / "loop-a");
    fs::create_symlink("loop-a", scope / "loop-b");
    fs::create_symlink("/", scope / "root-link");
    fs::create_symlink("../talvo.sqlite", scope / "sub" / "db-link");
    fs::create_directories(scope / "empty");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // "$..." inputs are scope patterns: the folder one names lies inside the data folder.
  if (input.starts_with("$")) {
    const fs::path data_dir = tree.root / "data";
    if (const auto folder = talvo::scope_folder(input, data_dir)) {
      std::string text = folder->lexically_normal().string();
      if (text.ends_with("/")) text.pop_back();
      FUZZ_CHECK(text == data_dir.string() || text.starts_with(data_dir.string() + "/"));
    }
    return 0;
  }

  // Relative inputs are taken from the scope folder, so most runs probe the tree.
  std::string path(input);
  if (!input.starts_with("/")) path = tree.scope.string() + "/" + path;
  auto opened = talvo::open_in_scope(tree.scope, path);
  if (!opened) return 0;
  struct stat info {};
  FUZZ_CHECK(::fstat(opened->fd, &info) == 0);
  FUZZ_CHECK(S_ISREG(info.st_mode));
  if (!tree.inside.contains({info.st_dev, info.st_ino})) {
    std::fprintf(stderr, "opened a file outside the folder: %s\n", path.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}
