#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "support/serve_process.hpp"
#include "support/suite_shared.hpp"
#include "support/temp_dir.hpp"
#include "artifacts/test_files.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kOnlyOwnFiles = "Only files in Talvo's own folder can be opened.";
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string sha256sum(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[256] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) ::pclose(pipe);
  return read ? std::string(line).substr(0, 64) : "";
}

Json json_of(const IpcResult& result) { return Json::parse(result.body); }

IpcResult store(ServeProcess& app, const std::string& bytes, httplib::Headers headers) {
  return app.call_bytes("store_artifact", bytes, headers);
}

IpcResult read_artifact(ServeProcess& app, const std::string& path) {
  return app.call("read_artifact", R"({"path":)" + quoted(path) + "}");
}

IpcResult export_artifact(ServeProcess& app, const std::string& path, const std::string& dest) {
  return app.call("export_artifact", R"({"path":)" + quoted(path) + R"(,"dest":)" + quoted(dest) + "}");
}

IpcResult add_input(ServeProcess& app, const std::string& project, const std::string& path) {
  return app.call("add_input_node", R"({"projectId":)" + quoted(project) + R"(,"path":)" + quoted(path) + "}");
}

class ArtifactServeTest : public SuiteShared<ServeProcess> {
 protected:
  static ServeProcess& app() { return shared(); }
};

TEST_F(ArtifactServeTest, StoresBytesUnderTheStartOfTheirDigest) {
  auto result = store(app(), "abc", {{"x-talvo-ext", "txt"}, {"x-talvo-project", "p1"}});
  ASSERT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(result.content_type, "application/json");
  const fs::path expected = app().data_dir() / "projects" / "p1" / "artifacts" / "ba7816bf8f01cfea.txt";
  EXPECT_EQ(result.body, R"({"path":)" + quoted(expected.string()) + R"(,"hash":")" + kAbcHash + R"(","kind":"text"})");
  EXPECT_EQ(slurp(expected), "abc");

  // No project, or an empty project header, means the shared folder; an empty body is a file too.
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"x-talvo-project", ""}}}) {
    auto empty = json_of(store(app(), "", headers));
    EXPECT_EQ(empty["path"], (app().data_dir() / "artifacts" / "e3b0c44298fc1c14.bin").string());
    EXPECT_EQ(empty["kind"], "file");
    EXPECT_EQ(fs::file_size(empty["path"].get<std::string>()), 0u);
  }
}

TEST_F(ArtifactServeTest, SameBytesTwiceGiveOneUntouchedFile) {
  const httplib::Headers png = {{"x-talvo-ext", "png"}, {"x-talvo-project", "twice"}};
  auto first = store(app(), "same bytes", png);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string path = json_of(first)["path"];
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  auto second = store(app(), "same bytes", png);
  EXPECT_EQ(second.body, first.body);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  auto as_jpg = json_of(store(app(), "same bytes", {{"x-talvo-ext", "jpg"}, {"x-talvo-project", "twice"}}));
  EXPECT_NE(as_jpg["path"], json_of(first)["path"]);
  EXPECT_EQ(as_jpg["hash"], json_of(first)["hash"]);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app().data_dir() / "projects" / "twice" / "artifacts")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string start = json_of(first)["hash"].get<std::string>().substr(0, 16);
  EXPECT_EQ(names, (std::vector<std::string>{start + ".jpg", start + ".png"}));
}

TEST_F(ArtifactServeTest, HeadersChooseExtensionAndKind) {
  struct Case {
    httplib::Headers headers;
    std::string extension;
    std::string kind;
  };
  const Case cases[] = {
      {{{"x-talvo-ext", "JPG"}}, "jpg", "image"},
      {{{"x-talvo-ext", "tar.gz"}}, "bin", "file"},
      {{{"x-talvo-ext", "abcdefghijk"}}, "bin", "file"},
      {{{"x-talvo-ext", "mp-4"}}, "bin", "file"},
      {{{"x-talvo-ext", "m4a"}}, "m4a", "audio"},
      {{{"x-talvo-ext", "bin"}, {"x-talvo-content-type", "image/png"}}, "bin", "image"},
      {{{"x-talvo-ext", "json"}, {"x-talvo-content-type", "application/json"}}, "json", "text"},
      {{{"x-talvo-ext", "bin"}, {"x-talvo-content-type", "Image/png"}}, "bin", "file"},
      {{{"x-talvo-ext", "bin"}, {"x-talvo-content-type", "text/"}}, "bin", "text"},
      {{{"x-talvo-ext", "bin"}, {"x-talvo-content-type", "model/gltf-binary"}}, "bin", "3d"},
      {{{"x-talvo-ext", "usdz"}}, "usdz", "3d"},
      // A value with a byte outside printable ASCII counts as absent.
      {{{"x-talvo-ext", "png"}, {"x-talvo-content-type", "video/\xc3\xa9"}}, "png", "image"},
      {{{"x-talvo-ext", "p\xc3\xa9"}}, "bin", "file"},
  };
  for (const auto& c : cases) {
    auto result = store(app(), "kinds", c.headers);
    ASSERT_EQ(result.status, 200) << result.body;
    auto answer = json_of(result);
    EXPECT_EQ(fs::path(answer["path"].get<std::string>()).extension(), "." + c.extension) << result.body;
    EXPECT_EQ(answer["kind"], c.kind) << result.body;
  }
}

TEST_F(ArtifactServeTest, RefusedProjectsAndBodiesTouchNothing) {
  ServeProcess fresh;
  for (const std::string& project : {"../x"s, std::string(65, 'a'), "a b"s, "a.b"s}) {
    auto result = store(fresh, "abc", {{"x-talvo-project", project}});
    EXPECT_EQ(result.status, 400) << project;
    EXPECT_EQ(result.body, "That is not a project.") << project;
  }
  EXPECT_FALSE(fs::exists(fresh.data_dir() / "projects"));
  EXPECT_FALSE(fs::exists(fresh.data_dir() / "x"));

  for (const std::string body : {"[256]", "[1.5]", "[-1]", "[true]", "\"abc\"", "{}", "{\"bytes\":[1]}"}) {
    auto result = fresh.call("store_artifact", body);
    EXPECT_EQ(result.status, 400) << body;
    EXPECT_EQ(result.body, "Expected the file's bytes.") << body;
  }
  EXPECT_FALSE(fs::exists(fresh.data_dir() / "artifacts"));

  auto array = fresh.call("store_artifact", "[1, 2, 3]");
  ASSERT_EQ(array.status, 200) << array.body;
  EXPECT_EQ(slurp(json_of(array)["path"].get<std::string>()), "\x01\x02\x03");
}

TEST_F(ArtifactServeTest, LargeBodyHashesLikeSha256sumAndReadsBack) {
  std::string body(40 * 1024 * 1024 + 12345, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(body.data() + i, &word, 8);
  }
  TempDir scratch;
  const fs::path copy = scratch.path() / "body.bin";
  write_file(copy, body);

  auto result = store(app(), body, {{"x-talvo-ext", "mp4"}, {"x-talvo-project", "big"}});
  ASSERT_EQ(result.status, 200) << result.body;
  auto answer = json_of(result);
  EXPECT_EQ(answer["hash"], sha256sum(copy));
  EXPECT_EQ(answer["kind"], "video");

  auto back = read_artifact(app(), answer["path"]);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(back.content_type, "application/octet-stream");
  EXPECT_TRUE(back.body == body);
}

TEST_F(ArtifactServeTest, ReadsOnlyRegularFilesOfTheArtifactFolders) {
  const fs::path data = app().data_dir();
  const std::string stored = json_of(store(app(), "abc", {{"x-talvo-ext", "txt"}, {"x-talvo-project", "p1"}}))["path"];
  TempDir outside;
  write_file(outside.path() / "secret.txt", "secret");
  write_file(data.string() + "-other/artifacts/x.txt", "sibling");
  write_file(data / "artifacts" / "nested" / "deep.txt", "nested");
  std::error_code ec;
  fs::create_symlink(outside.path() / "secret.txt", data / "artifacts" / "leak.txt", ec);
  fs::create_symlink(stored, data / "artifacts" / "alias.txt", ec);
  fs::create_symlink(outside.path(), data / "projects" / "p1" / "artifacts" / "out", ec);

  const std::pair<std::string, std::string> cases[] = {
      {stored, "abc"},
      {(data / "artifacts" / ".." / "projects" / "p1" / "artifacts" / "ba7816bf8f01cfea.txt").string(), "abc"},
      {(data / "projects" / "p1" / "artifacts" / "." / "ba7816bf8f01cfea.txt").string(), "abc"},
      {(data / "artifacts" / "alias.txt").string(), "abc"},
      {(data / "talvo.sqlite").string(), kOnlyOwnFiles},
      {(data / "projects" / "p1" / "artifacts" / ".." / ".." / ".." / "talvo.sqlite").string(), kOnlyOwnFiles},
      {data.string(), kOnlyOwnFiles},
      {(data / "artifacts").string(), kOnlyOwnFiles},
      {(data / "projects" / "p1" / "artifacts").string(), kOnlyOwnFiles},
      {(data / "artifacts" / "leak.txt").string(), kOnlyOwnFiles},
      {(data / "projects" / "p1" / "artifacts" / "out" / "secret.txt").string(), kOnlyOwnFiles},
      {(data / "artifacts" / "nested" / "deep.txt").string(), kOnlyOwnFiles},
      {data.string() + "-other/artifacts/x.txt", kOnlyOwnFiles},
      {(outside.path() / "secret.txt").string(), kOnlyOwnFiles},
      {"/etc/passwd", kOnlyOwnFiles},
      {(data / "artifacts" / "nothing.txt").string(), (data / "artifacts" / "nothing.txt").string() + " is missing"},
      // Outside the artifact folders a missing file is refused like an existing one.
      {(outside.path() / "nothing.txt").string(), kOnlyOwnFiles},
      {"/no/such/folder/file.txt", kOnlyOwnFiles},
      {"", kOnlyOwnFiles},
  };
  for (const auto& [path, expected] : cases) {
    auto result = read_artifact(app(), path);
    EXPECT_EQ(result.body, expected) << path;
    EXPECT_EQ(result.status, expected == "abc" ? 200 : 400) << path;
  }
}

TEST_F(ArtifactServeTest, ExportWritesNothingTheUserDidNotChoose) {
  const fs::path data = app().data_dir();
  const std::string stored = json_of(store(app(), "abc", {{"x-talvo-ext", "txt"}, {"x-talvo-project", "p1"}}))["path"];

  // Choosing the stored file itself, in any spelling, changes nothing.
  auto itself = export_artifact(
      app(), stored, (data / "projects" / "p1" / ".." / "p1" / "artifacts" / "ba7816bf8f01cfea.txt").string());
  EXPECT_EQ(itself.status, 200) << itself.body;
  EXPECT_EQ(itself.body, "null");
  EXPECT_EQ(slurp(stored), "abc");

  TempDir target;
  write_file(target.path() / "existing.txt", "mine");
  const std::pair<std::string, std::string> refused[] = {
      {(target.path() / "new.txt").string(), "Choose where to save the file in the save dialog."},
      {(target.path() / "existing.txt").string(), "Choose where to save the file in the save dialog."},
      {(data / "talvo.sqlite").string(), "Choose where to save the file in the save dialog."},
  };
  for (const auto& [dest, text] : refused) {
    auto result = export_artifact(app(), stored, dest);
    EXPECT_EQ(result.status, 400) << dest;
    EXPECT_EQ(result.body, text) << dest;
  }
  EXPECT_FALSE(fs::exists(target.path() / "new.txt"));
  EXPECT_EQ(slurp(target.path() / "existing.txt"), "mine");

  // The source rule of read_artifact applies first.
  auto from_db = export_artifact(app(), (data / "talvo.sqlite").string(), (target.path() / "new.txt").string());
  EXPECT_EQ(from_db.body, kOnlyOwnFiles);
}

TEST_F(ArtifactServeTest, UnpickedFilesAreNotImported) {
  TempDir outside;
  write_file(outside.path() / "photo.png", kPng);
  const std::pair<std::string, std::string> cases[] = {
      {(outside.path() / "photo.png").string(), kOnlyOwnFiles},
      {"file://" + (outside.path() / "photo.png").string(), kOnlyOwnFiles},
      {(app().data_dir() / "talvo.sqlite").string(), kOnlyOwnFiles},
      {"/etc/passwd", kOnlyOwnFiles},
      {"https://example.com/a.png", "io error: cannot use a URL to load files on desktop and iOS"},
      {"file://server/share/a.png", "io error: invalid file URL"},
  };
  for (const auto& [path, text] : cases) {
    auto result = add_input(app(), "unpicked", path);
    EXPECT_EQ(result.status, 400) << path;
    EXPECT_EQ(result.body, text) << path;
  }
  auto bad_project = add_input(app(), "a/b", (outside.path() / "photo.png").string());
  EXPECT_EQ(bad_project.body, "That is not a project.");
  EXPECT_FALSE(fs::exists(app().data_dir() / "projects" / "unpicked"));
}

}  // namespace
}  // namespace talvo::testing
