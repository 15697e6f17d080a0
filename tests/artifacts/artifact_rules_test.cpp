#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "artifacts/artifact_store.hpp"
#include "base/durable_file.hpp"
#include "artifacts/file_type.hpp"
#include "artifacts/input_import.hpp"
#include "support/temp_dir.hpp"
#include "artifacts/test_files.hpp"

namespace talvo {
namespace {

using testing::slurp;
using testing::write_file;

using namespace std::string_literals;

TEST(ArtifactRules, CleanExtension) {
  const std::pair<std::string, std::string> cases[] = {{"JPG", "jpg"},         {"m4a", "m4a"},
                                                       {"tar.gz", "bin"},      {"", "bin"},
                                                       {"abcdefghijk", "bin"}, {"abcdefghij", "abcdefghij"},
                                                       {"mp-4", "bin"},        {"p\xc3\xa9", "bin"},
                                                       {" png", "bin"},        {"Mp4", "mp4"}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(clean_extension(given), expected) << given;
}

TEST(ArtifactRules, KindFromContentTypeThenExtension) {
  struct Case {
    std::optional<std::string> content_type;
    std::string extension;
    std::string kind;
  };
  const Case cases[] = {
      {"image/png", "bin", "image"}, {"application/json", "json", "text"}, {"Image/png", "bin", "file"},
      {"text/", "bin", "text"},      {"model/gltf-binary", "bin", "3d"},   {std::nullopt, "usdz", "3d"},
      {"video/mp4", "png", "video"}, {"audio/m4a", "bin", "audio"},        {std::nullopt, "JPEG", "image"},
      {std::nullopt, "bin", "file"}, {"application/x-tgif", "obj", "3d"},  {std::nullopt, "srt", "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artifact_kind(c.content_type, c.extension), c.kind) << c.content_type.value_or("-") << " " << c.extension;
  }
}

TEST(ArtifactRules, ProjectIdsAndFolders) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(*artifact_folder(data, std::nullopt), "/data/artifacts");
  EXPECT_EQ(*artifact_folder(data, ""), "/data/artifacts");
  EXPECT_EQ(*artifact_folder(data, "p1"), "/data/projects/p1/artifacts");
  EXPECT_TRUE(artifact_folder(data, std::string(64, 'a')));
  EXPECT_TRUE(artifact_folder(data, "0b6f6f5c-8b5e-4a53-9f0e-2f1b1c7d9a10"));
  for (const std::string& bad : {"../x"s, std::string(65, 'a'), "a b"s, "a.b"s, "a/b"s, "caf\xc3\xa9"s, "x\0y"s}) {
    auto folder = artifact_folder(data, bad);
    ASSERT_FALSE(folder) << bad;
    EXPECT_EQ(folder.error().display_text(), "That is not a project.");
  }
}

TEST(ArtifactRules, SnifferFindsTheFirstMatchingType) {
  struct Case {
    std::string head;
    std::string mime;
    std::string extension;
  };
  const std::string ftyp =
      "\0\0\0\x20"
      "ftyp"s;
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"s + std::string(8, '\0'), "image/png", "png"},
      {"\xff\xd8\xff\xe0"s, "image/jpeg", "jpg"},
      {"GIF89a", "image/gif", "gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp", "webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/x-wav", "wav"},
      {"RIFF\x10\0\0\0AVI LIST"s, "video/x-msvideo", "avi"},
      {ftyp + "isom", "video/mp4", "mp4"},
      {ftyp + "heic", "image/heif", "heif"},
      {ftyp + "avif", "image/avif", "avif"},
      {ftyp + "M4A ", "audio/m4a", "m4a"},
      {ftyp + "qt  ", "video/quicktime", "mov"},
      {"\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm", "webm"},
      {"\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska", "mkv"},
      {"ID3\x04\0"s, "audio/mpeg", "mp3"},
      {"\xff\xfb\x90\x44"s, "audio/mpeg", "mp3"},
      {"\xff\xf1\x50\x80"s, "audio/aac", "aac"},
      {"fLaC\0\0\0\x22"s, "audio/x-flac", "flac"},
      {"OggS" + std::string(24, '\0') + "OpusHead", "audio/opus", "opus"},
      {"OggS\0\x02"s, "audio/ogg", "ogg"},
      {"%PDF-1.7", "application/pdf", "pdf"},
      {"PK\x03\x04"s + std::string(26, '\0') + "mimetypeapplication/epub+zip", "application/epub+zip", "epub"},
      {"PK\x03\x04\x14\0"s, "application/zip", "zip"},
      {"\x7f"
       "ELF\x02\x01"s,
       "application/x-executable", "elf"},
      {"\x64\x86\x03\0"s + std::string(12, '\0') + "\0\0\0\0"s, "application/x-executable", "obj"},
      {"  <!DOCTYPE html><html>", "text/html", "html"},
      {"<?xml version=\"1.0\"?>", "text/xml", "xml"},
      {"#!/bin/sh\n", "text/x-shellscript", "sh"},
  };
  for (const auto& c : cases) {
    auto type = sniff_file_type(c.head);
    ASSERT_TRUE(type) << c.extension;
    EXPECT_EQ(type->mime, c.mime) << c.extension;
    EXPECT_EQ(type->extension, c.extension) << c.extension;
  }
  for (const std::string& unknown : {""s, "hello world"s, "\0\0\0"s, "<htmlx>"s})
    EXPECT_FALSE(sniff_file_type(unknown));
}

TEST(ArtifactRules, MimeByExtension) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"md", "text/markdown"},
      {"json", "application/json"},
      {"srt", "application/x-subrip"},
      {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},
      {"obj", "application/x-tgif"},
      {"stl", "application/vnd.ms-pki.stl"},
      {"fbx", std::nullopt},
      {"ply", std::nullopt},
      {"usdz", std::nullopt},
      {"m4a", "audio/m4a"},
      {"ts", "video/vnd.dlna.mpeg-tts"},
      {"heic", "image/heic"},
      {"csv", "text/csv"},
      {"HTML", "text/html"},
      {"JPG", "image/jpeg"},
      {"nosuchext", std::nullopt},
  };
  for (const auto& [extension, mime] : cases) {
    const auto found = mime_for_extension(extension);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, mime) << extension;
  }
}

TEST(ArtifactRules, TitlesAndNameExtensions) {
  const std::pair<std::string, std::string> titles[] = {
      {"/home/u/Photo.JPG", "Photo.JPG"},
      {"/home/u/dir/", "dir"},
      {"/home/u/dir/.", "dir"},
      {"/home/u/..", "input"},
      {"/", "input"},
      {"", "input"},
      {"notes", "notes"},
      {"/a/b\xff", "input"},
      {"/a//b//", "b"},
  };
  for (const auto& [path, title] : titles) EXPECT_EQ(import_title(path), title) << path;

  EXPECT_EQ(name_extension("Photo.JPG"), "JPG");
  EXPECT_EQ(name_extension("a.b.c"), "c");
  EXPECT_EQ(name_extension("file."), "");
  EXPECT_EQ(name_extension(".env"), std::nullopt);
  EXPECT_EQ(name_extension("notes"), std::nullopt);

  EXPECT_EQ(document_title("image:42", "image"), "Image 42");
  EXPECT_EQ(document_title("video:57", "video"), "Video 57");
  EXPECT_EQ(document_title("model:7", "3d"), "3d 7");
  for (const std::string kept : {"image:4a", "image:", "a.b:42", "plain", "x:1:2"}) {
    EXPECT_EQ(document_title(kept, "image"), kept);
  }
}

TEST(ArtifactRules, PickedSourcesFromPathsAndUrls) {
  struct Case {
    std::string text;
    std::optional<std::string> local;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"/home/u/a.png", "/home/u/a.png", std::nullopt},
      {"C:\\pics\\a.png", "C:\\pics\\a.png", std::nullopt},
      {"file:///home/u/my%20pic.png", "/home/u/my pic.png", std::nullopt},
      {"FILE://localhost/tmp/a.png", "/tmp/a.png", std::nullopt},
      {"file://server/share/a.png", std::nullopt, "invalid file URL"},
      {"file:///a%00b", std::nullopt, "invalid file URL"},
      {"https://example.com/a.png", std::nullopt, "cannot use a URL to load files on desktop and iOS"},
      {"image:42", std::nullopt, "cannot use a URL to load files on desktop and iOS"},
  };
  for (const auto& c : cases) {
    const PickedSource source = resolve_picked_source(c.text);
    EXPECT_EQ(source.local_path, c.local) << c.text;
    EXPECT_EQ(source.failure, c.failure) << c.text;
  }
}

TEST(ArtifactStore, ReplacesAPartialFileButLeavesACompleteOneUntouched) {
  testing::TempDir dir;
  const std::string bytes = "complete content";
  auto first = store_artifact_bytes(dir.path(), bytes, "txt", std::nullopt);
  ASSERT_TRUE(first) << first.error().display_text();

  struct stat before {};
  ASSERT_EQ(::stat(first->path.c_str(), &before), 0);
  auto again = store_artifact_bytes(dir.path(), bytes, "txt", std::nullopt);
  ASSERT_TRUE(again);
  struct stat after {};
  ASSERT_EQ(::stat(again->path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A crash of an older writer left half the bytes under the final name.
  std::ofstream(first->path, std::ios::binary | std::ios::trunc) << bytes.substr(0, 5);
  auto repaired = store_artifact_bytes(dir.path(), bytes, "txt", std::nullopt);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(slurp(repaired->path), bytes);

  // A link under the final name is replaced by the file itself, never written through.
  const auto outside = dir.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  std::filesystem::remove(first->path);
  std::filesystem::create_symlink(outside, first->path);
  ASSERT_TRUE(store_artifact_bytes(dir.path(), bytes, "txt", std::nullopt));
  EXPECT_FALSE(std::filesystem::is_symlink(first->path));
  EXPECT_EQ(slurp(first->path), bytes);
  EXPECT_EQ(slurp(outside), "keep");

  // No temporary file stays behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(ArtifactStore, AFolderUnderTheTargetNameIsAnError) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ba7816bf8f01cfea.txt");
  auto stored = store_artifact_bytes(dir.path(), "abc", "txt", std::nullopt);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), AppError::Kind::Io);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

TEST(ArtifactRules, LeftoverPendingFilesOfEarlierRunsAreRemovedAtOpen) {
  const testing::TempDir data;
  namespace fs = std::filesystem;
  const fs::path top = data.path() / "artifacts";
  const fs::path project = data.path() / "projects" / "p1" / "artifacts";
  fs::create_directories(top);
  fs::create_directories(project);
  const auto start = process_start_file_time();
  ASSERT_LE(start, fs::file_time_type::clock::now());
  struct Entry {
    fs::path path;
    bool old;
    bool kept;
  };
  const Entry entries[] = {
      {top / ".partial-Ab12Cd", true, false},     {project / ".partial-x9Y8z7", true, false},
      {project / ".partial-new123", false, true},  // this run's own, still being written
      {project / ".partial-abc12", true, true},    // not the exact pattern
      {project / ".partial-abc1234", true, true}, {project / "x.partial-abc123", true, true},
      {project / ".partial-ab.123", true, true},  {project / "ba7816bf8f01cfea.txt", true, true},
  };
  for (const auto& e : entries) {
    testing::write_file(e.path, "x");
    fs::last_write_time(e.path, e.old ? start - std::chrono::hours(1) : start + std::chrono::seconds(1));
  }
  fs::create_directory(project / ".partial-dir123");
  fs::last_write_time(project / ".partial-dir123", start - std::chrono::hours(1));
  fs::create_symlink(top / ".partial-Ab12Cd", project / ".partial-lnk123");

  remove_leftover_pending_files(data.path(), start);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(e.path), e.kept) << e.path;
  EXPECT_TRUE(fs::is_directory(project / ".partial-dir123"));
  EXPECT_TRUE(fs::is_symlink(project / ".partial-lnk123"));
}

}  // namespace
}  // namespace talvo
