#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/json_text.hpp"
#include "base/durable_file.hpp"
#include "support/serve_process.hpp"
#include "support/shipped_build.hpp"
#include "support/temp_dir.hpp"
#include "artifacts/test_files.hpp"

// Picked paths reach a --serve process only through the test seam, so these tests need a
// build with TALVO_TEST_SEAMS.
namespace talvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kJpeg = "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s;
const std::string kMp4 =
    "\0\0\0\x20"
    "ftypisom\0\0\x02\0isomiso2avc1mp41"s;

class PickedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_TEST_SEAMS(); }

  // Starts the app with these files of the picked folder counted as picked in the dialogs.
  ServeProcess& start(const std::vector<std::string>& picked, std::map<std::string, std::string> environment = {}) {
    std::string list;
    for (const auto& name : picked) list += (list.empty() ? "" : "\n") + (folder_.path() / name).string();
    environment["TALVO_TEST_PICKED_PATHS"] = list;
    app_ = std::make_unique<ServeProcess>(std::map<std::string, std::string>{}, std::move(environment));
    return *app_;
  }
  fs::path picked(const std::string& name) const { return folder_.path() / name; }

  Json add_input(const std::string& project, const std::string& path, int status = 200) {
    auto result =
        app_->call("add_input_node", R"({"projectId":)" + quoted(project) + R"(,"path":)" + quoted(path) + "}");
    EXPECT_EQ(result.status, status) << path << ": " << result.body;
    return status == 200 ? Json::parse(result.body, nullptr, false) : Json(result.body);
  }
  // Projects are made and read in the app's own database file, beside the running app.
  std::string create_project() {
    const std::string id = "trip-" + std::to_string(++projects_);
    run_sql("INSERT INTO projects (id, name, created_at, head_node_id) VALUES ('" + id +
            "', 'Trip', '2026-01-01T00:00:00+00:00', NULL)");
    return id;
  }
  Json head_of(const std::string& project) {
    auto head = run_sql("SELECT head_node_id FROM projects WHERE id = '" + project + "'");
    return head ? Json(*head) : Json();
  }
  std::optional<std::string> run_sql(const std::string& statement) {
    sqlite3* db = nullptr;
    std::optional<std::string> first;
    if (sqlite3_open_v2((app_->data_dir() / "talvo.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      char* error = nullptr;
      const int rc = sqlite3_exec(
          db, statement.c_str(),
          [](void* out, int, char** values, char**) {
            auto* first = static_cast<std::optional<std::string>*>(out);
            if (!*first && values[0] != nullptr) *first = values[0];
            return 0;
          },
          &first, &error);
      EXPECT_EQ(rc, SQLITE_OK) << statement << ": " << (error ? error : "");
      sqlite3_free(error);
    }
    sqlite3_close(db);
    return first;
  }

  int projects_ = 0;
  TempDir folder_;
  std::unique_ptr<ServeProcess> app_;
};

TEST_F(PickedFilesTest, ImportsPickedFilesAsInputNodesAndMovesTheHead) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string title;
    std::string extension;
    std::string kind;
  };
  const Case cases[] = {
      {"Photo.JPG", kJpeg, "Photo.JPG", "jpg", "image"},
      {"notes", kPng, "notes", "png", "image"},
      {"mystery", "just some words", "mystery", "bin", "file"},
      {"clip.bin", kMp4, "clip.bin", "mp4", "video"},
      {".env", kPng, ".env", "png", "image"},
      {"data.verylongextension", kMp4, "data.verylongextension", "mp4", "video"},
      {"image:42", kPng, "Image 42", "png", "image"},
      {"video:57", kMp4, "Video 57", "mp4", "video"},
      {"scene.glb", "glTF", "scene.glb", "glb", "3d"},
      {"a.b:42", kPng, "a.b:42", "png", "image"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    write_file(picked(c.name), c.bytes);
    names.push_back(c.name);
  }
  ServeProcess& app = start(names);
  const std::string project = create_project();

  for (const auto& c : cases) {
    const std::string path = picked(c.name).string();
    Json node = add_input(project, path);
    if (!node.is_object()) continue;
    EXPECT_EQ(node["title"], c.title) << c.name;
    EXPECT_EQ(node["kind"], "input");
    EXPECT_EQ(node["status"], "done");
    EXPECT_EQ(node["project_id"], project);
    EXPECT_TRUE(node["parent_id"].is_null());
    EXPECT_EQ(node["params_json"], Json({{"source", path}}).dump());
    EXPECT_EQ(node["output_kind"], c.kind) << c.name;
    EXPECT_EQ(node["output_hash"], sha256_hex(c.bytes));
    const fs::path stored = node["output_path"].get<std::string>();
    EXPECT_EQ(stored.parent_path(), app.data_dir() / "projects" / project / "artifacts");
    EXPECT_EQ(stored.filename(), sha256_hex(c.bytes).substr(0, 16) + "." + c.extension) << c.name;
    EXPECT_EQ(slurp(stored), c.bytes);
    EXPECT_EQ(head_of(project), node["id"]);
  }

  // A second import of the same file is a new node over the same stored copy.
  Json first = add_input(project, picked("Photo.JPG").string());
  Json second = add_input(project, picked("Photo.JPG").string());
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["output_path"], second["output_path"]);
  EXPECT_EQ(head_of(project), second["id"]);
  const std::string created = second["created_at"];
  EXPECT_TRUE(created.ends_with("+00:00")) << created;
}

TEST_F(PickedFilesTest, FileUrlsStoredCopiesAndFailures) {
  write_file(picked("Photo.JPG"), kJpeg);
  write_file(picked("Gone.JPG"), kJpeg);
  fs::create_directories(picked("folder"));
  ServeProcess& app = start({"Photo.JPG", "Gone.JPG", "folder"});
  fs::remove(picked("Gone.JPG"));

  Json from_url = add_input("", "file://" + picked("Photo.JPG").string());
  EXPECT_EQ(from_url["params_json"], Json({{"source", "file://" + picked("Photo.JPG").string()}}).dump());
  EXPECT_EQ(from_url["project_id"], "");
  EXPECT_EQ(fs::path(from_url["output_path"].get<std::string>()).parent_path(), app.data_dir() / "artifacts");

  // A file Talvo already stores may be attached to another project without a dialog.
  const std::string project = create_project();
  Json reused = add_input(project, from_url["output_path"]);
  EXPECT_EQ(reused["output_hash"], from_url["output_hash"]);
  EXPECT_EQ(head_of(project), reused["id"]);

  EXPECT_EQ(add_input(project, picked("Gone.JPG").string(), 400),
            "Gone.JPG is no longer where it was picked from. Attach it again.");
  EXPECT_EQ(add_input(project, picked("folder").string(), 400), "io error: Is a directory (os error 21)");
  EXPECT_EQ(add_input(project, (app.data_dir() / "talvo.sqlite").string(), 400),
            "Only files in Talvo's own folder can be opened.");
  EXPECT_EQ(head_of(project), reused["id"]);
}

TEST_F(PickedFilesTest, ExportWritesOnlyWhereTheSaveDialogChose) {
  write_file(picked("copy.txt"), "old content");
  write_file(picked("opened.txt"), "the user's own");
  TempDir script;
  write_file(script.path() / "answers",
             quoted(picked("copy.txt").string()) + "\n" + quoted(picked("new.txt").string()) + "\n");
  ServeProcess& app = start({"opened.txt"}, {{"TALVO_TEST_DIALOG_ANSWERS", (script.path() / "answers").string()}});
  auto stored = app.call_bytes("store_artifact", "abc", {{"x-talvo-ext", "txt"}});
  const std::string source = Json::parse(stored.body)["path"];
  const auto export_to = [&](const std::string& name) {
    return app.call("export_artifact",
                    R"({"path":)" + quoted(source) + R"(,"dest":)" + quoted(picked(name).string()) + "}");
  };

  // Picked in the open dialog, or not yet chosen: no writing there.
  for (const std::string name : {"opened.txt", "copy.txt"}) {
    auto refused = export_to(name);
    EXPECT_EQ(refused.status, 400) << name;
    EXPECT_EQ(refused.body, "Choose where to save the file in the save dialog.") << name;
  }
  EXPECT_EQ(slurp(picked("opened.txt")), "the user's own");
  EXPECT_EQ(slurp(picked("copy.txt")), "old content");

  for (const std::string name : {"copy.txt", "new.txt"}) {
    EXPECT_EQ(app.call("plugin:dialog|save", "{}").body, quoted(picked(name).string()));
    auto result = export_to(name);
    EXPECT_EQ(result.status, 200) << result.body;
    EXPECT_EQ(result.body, "null");
    EXPECT_EQ(slurp(picked(name)), "abc") << name;
  }
  EXPECT_EQ(slurp(source), "abc");
  // A new copy for the user carries the user's usual permissions, not the data folder's.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(picked("new.txt")).permissions()), 0666 & ~mask);
}

// Lowers this process's soft limits on file size and core dumps while it lives, so a program
// started meanwhile inherits them: its first write past the size is its end.
class LoweredFileLimits {
 public:
  explicit LoweredFileLimits(rlim_t file_size) {
    ::getrlimit(RLIMIT_FSIZE, &size_);
    ::getrlimit(RLIMIT_CORE, &core_);
    const rlimit size{file_size, size_.rlim_max};
    const rlimit no_core{0, core_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  ~LoweredFileLimits() {
    ::setrlimit(RLIMIT_FSIZE, &size_);
    ::setrlimit(RLIMIT_CORE, &core_);
  }

 private:
  rlimit size_{};
  rlimit core_{};
};

// An export killed in the middle of its copy leaves a hidden file beside the user's; the next
// start removes it, and nothing else of the user's, however much alike.
TEST_F(PickedFilesTest, TheNextStartRemovesTheHiddenCopyOfAKilledExport) {
  TempDir data;
  const std::map<std::string, std::string> same_data{{"XDG_DATA_HOME", data.path().string()}};
  const fs::path source = data.path() / "app.talvo.desktop" / "artifacts" / "0123456789abcdef.png";
  write_file(source, std::string(std::size_t{16} << 20, 'p'));
  write_file(picked("Poster.png"), "the user's poster");
  write_file(picked(".Poster.png.0badc0de.part"), "the user's own file, named like a copy");
  TempDir script;
  write_file(script.path() / "answers", quoted(picked("Poster.png").string()) + "\n");
  auto environment = same_data;
  environment["TALVO_TEST_DIALOG_ANSWERS"] = (script.path() / "answers").string();
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_.path())) out.insert(entry.path().filename().string());
    return out;
  };

  {
    std::unique_ptr<ServeProcess> killed;
    {
      const LoweredFileLimits limits(std::size_t{4} << 20);
      killed = std::make_unique<ServeProcess>(std::map<std::string, std::string>{}, environment);
    }
    EXPECT_EQ(killed->call("plugin:dialog|save", "{}").body, quoted(picked("Poster.png").string()));
    EXPECT_ANY_THROW(killed->call("export_artifact", R"({"path":)" + quoted(source.string()) + R"(,"dest":)" +
                                                         quoted(picked("Poster.png").string()) + "}"));
    const int status = killed->wait_for_exit();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the export was not cut short: " << status;
  }
  const auto left = names();
  ASSERT_EQ(left.size(), 3u) << "a killed export leaves its hidden copy";
  EXPECT_EQ(slurp(picked("Poster.png")), "the user's poster");

  ServeProcess next({}, same_data);
  EXPECT_EQ(names(), (std::set<std::string>{"Poster.png", ".Poster.png.0badc0de.part"}));
  EXPECT_EQ(slurp(picked(".Poster.png.0badc0de.part")), "the user's own file, named like a copy");
  EXPECT_TRUE(fs::is_empty(data.path() / "app.talvo.desktop" / "exports-in-flight"));
}

TEST(PickedPathsSeam, IsInertInBuildsWithoutTestSeams) {
  SKIP_UNLESS_SHIPPED_BUILD();
  TempDir folder;
  write_file(folder.path() / "photo.png", kPng);
  ServeProcess app({}, {{"TALVO_TEST_PICKED_PATHS", (folder.path() / "photo.png").string()}});
  auto result =
      app.call("add_input_node", R"({"projectId":"p","path":)" + quoted((folder.path() / "photo.png").string()) + "}");
  EXPECT_EQ(result.body, "Only files in Talvo's own folder can be opened.");
  EXPECT_FALSE(fs::exists(app.data_dir() / "projects"));
}

}  // namespace
}  // namespace talvo::testing
