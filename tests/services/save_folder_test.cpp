/*
 * Checks which folder a save dialog starts in, by running save_start_folder through its fallbacks:
 * the last folder, the one for the file's kind, Documents, then home. The folders are real ones in
 * a temporary directory, because a folder that does not exist is passed over. The directory's root
 * plays home.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/services/save_folder.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

TEST(SaveStartFolder, TheLastFolderUsedElseTheUserFolderForTheKindElseDocumentsElseHome) {
  testing::TempDir dir;
  for (const char* name : {"Pictures", "Videos", "Music", "Documents", "last"})
    fs::create_directories(dir.path() / name);
  const std::map<std::string, fs::path> all = {{"image", dir.path() / "Pictures"},
                                               {"video", dir.path() / "Videos"},
                                               {"audio", dir.path() / "Music"},
                                               {"file", dir.path() / "Documents"}};
  // The lookup owns a copy of the map. Any kind besides image, video and audio is looked up as
  // "file", and a missing entry gives nullopt.
  const auto folders_from = [](std::map<std::string, fs::path> folders) -> UserFolderLookup {
    return [folders](std::string_view kind) -> std::optional<fs::path> {
      const auto found =
          folders.find(kind == "image" || kind == "video" || kind == "audio" ? std::string(kind) : "file");
      if (found == folders.end()) return std::nullopt;
      return found->second;
    };
  };
  struct Case {
    const char* name;
    std::optional<fs::path> last;
    std::map<std::string, fs::path> folders;
    fs::path expected;
  };
  // The extension decides the kind whatever its case, so MP4 leads to Videos. With an empty map
  // even Documents is unknown, which leaves home.
  const Case cases[] = {
      {"sunset.png", std::nullopt, all, dir.path() / "Pictures"},
      {"Cut clip.MP4", std::nullopt, all, dir.path() / "Videos"},
      {"voice.mp3", std::nullopt, all, dir.path() / "Music"},
      {"captions.srt", std::nullopt, all, dir.path() / "Documents"},
      {"no extension", std::nullopt, all, dir.path() / "Documents"},
      {"sunset.png", dir.path() / "last", all, dir.path() / "last"},
      // A last folder that has gone since, or a user folder that does not exist, is passed over.
      {"sunset.png", dir.path() / "gone", all, dir.path() / "Pictures"},
      {"sunset.png",
       std::nullopt,
       {{"image", dir.path() / "missing"}, {"file", dir.path() / "Documents"}},
       dir.path() / "Documents"},
      {"sunset.png", std::nullopt, {}, dir.path()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_start_folder(c.name, c.last, folders_from(c.folders), dir.path()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace talvo
