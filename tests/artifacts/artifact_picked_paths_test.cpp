#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "app/command_table.hpp"
#include "base/dispatcher.hpp"
#include "platform/picked_paths.hpp"
#include "store/store_routines.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "artifacts/test_files.hpp"

// The same rules in process, where the dialogs' record is filled directly: these run in every
// build, with or without the test seams.
namespace talvo {
namespace {

using testing::slurp;
using testing::write_file;

namespace fs = std::filesystem;
using namespace std::string_literals;

class PickedPathsInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<AppState>();
    state->data_dir = home_.path() / "data";
    fs::create_directories(state->data_dir);
    auto db = open_database(state->data_dir);
    ASSERT_TRUE(db) << db.error().display_text();
    state->db = std::move(*db);
    state_ = state.get();
    states_.manage(std::move(state));
    auto lock = state_->db.lock();
    ASSERT_EQ(
        sqlite3_exec(lock.connection(),
                     "INSERT INTO projects (id, name, created_at) VALUES ('p1', 'Trip', '2026-01-01T00:00:00+00:00')",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
  }

  CommandAnswer run(const std::string& command, Json payload) {
    CommandCall call;
    call.name = command;
    call.payload = std::move(payload);
    return run_command(*find_command(command), call, states_);
  }
  std::optional<std::string> head() {
    auto lock = state_->db.lock();
    auto project = find_project(lock.connection(), "p1");
    return project && *project ? (*project)->head_node_id : std::nullopt;
  }

  testing::TempDir home_;
  testing::TempDir outside_;
  StateManager states_;
  AppState* state_ = nullptr;
};

TEST_F(PickedPathsInProcess, ImportsOnlyPickedOrStoredFiles) {
  const fs::path picture = outside_.path() / "Photo.JPG";
  const fs::path other = outside_.path() / "other.png";
  std::ofstream(picture, std::ios::binary) << "\xff\xd8\xff\xe0 picture"s;
  std::ofstream(other, std::ios::binary) << "\x89PNG other"s;
  PickedPaths::shared().remember(picture, PickedFor::Reading);

  auto refused = run("add_input_node", {{"projectId", "p1"}, {"path", other.string()}});
  EXPECT_EQ(refused.kind, CommandAnswer::Kind::Rejected);
  EXPECT_EQ(refused.body, "Only files in Talvo's own folder can be opened.");
  EXPECT_FALSE(fs::exists(state_->data_dir / "projects"));
  EXPECT_EQ(head(), std::nullopt);

  auto imported = run("add_input_node", {{"projectId", "p1"}, {"path", picture.string()}});
  ASSERT_EQ(imported.kind, CommandAnswer::Kind::Json) << imported.body;
  const Json node = Json::parse(imported.body);
  EXPECT_EQ(node["title"], "Photo.JPG");
  EXPECT_EQ(node["output_kind"], "image");
  EXPECT_EQ(fs::path(node["output_path"].get<std::string>()).extension(), ".jpg");
  EXPECT_EQ(slurp(node["output_path"].get<std::string>()), slurp(picture));
  EXPECT_EQ(head(), node["id"].get<std::string>());

  // The stored copy may be attached again without a dialog.
  auto again = run("add_input_node", {{"projectId", "p1"}, {"path", node["output_path"]}});
  ASSERT_EQ(again.kind, CommandAnswer::Kind::Json) << again.body;
  EXPECT_EQ(Json::parse(again.body)["output_path"], node["output_path"]);
  EXPECT_EQ(head(), Json::parse(again.body)["id"].get<std::string>());

  // Gone since it was picked: the page is told so, by the file's name.
  fs::remove(picture);
  EXPECT_EQ(run("add_input_node", {{"projectId", "p1"}, {"path", picture.string()}}).body,
            "Photo.JPG is no longer where it was picked from. Attach it again.");
}

// A picked file is an entry, not a spelling: a link of the request's own followed by ".."
// spells the picked path but leads to another file.
TEST_F(PickedPathsInProcess, ALinkThenDotDotDoesNotReachPastThePick) {
  testing::TempDir elsewhere;
  fs::create_directories(elsewhere.path() / "deep");
  std::ofstream(elsewhere.path() / "photo.png") << "secret";
  std::ofstream(outside_.path() / "photo.png") << "\x89PNG picked"s;
  fs::create_directory_symlink(elsewhere.path() / "deep", outside_.path() / "link");
  PickedPaths::shared().remember(outside_.path() / "photo.png", PickedFor::Reading);
  PickedPaths::shared().remember(outside_.path() / "out.txt", PickedFor::Writing);

  const std::string through_link = (outside_.path() / "link" / ".." / "photo.png").string();
  ASSERT_EQ(slurp(through_link), "secret") << "the fixture's link must lead elsewhere";
  auto imported = run("add_input_node", {{"projectId", "p1"}, {"path", through_link}});
  EXPECT_EQ(imported.kind, CommandAnswer::Kind::Rejected);
  EXPECT_EQ(imported.body, "Only files in Talvo's own folder can be opened.");

  const fs::path source = state_->data_dir / "artifacts" / "0123456789abcdef.txt";
  fs::create_directories(source.parent_path());
  std::ofstream(source) << "stored";
  const std::string write_through_link = (outside_.path() / "link" / ".." / "out.txt").string();
  auto exported = run("export_artifact", {{"path", source.string()}, {"dest", write_through_link}});
  EXPECT_EQ(exported.body, "Choose where to save the file in the save dialog.");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "out.txt"));
  EXPECT_FALSE(fs::exists(outside_.path() / "out.txt"));
  EXPECT_EQ(head(), std::nullopt);
}

TEST_F(PickedPathsInProcess, ExportsOnlyToASaveDialogChoice) {
  const fs::path folder = state_->data_dir / "artifacts";
  fs::create_directories(folder);
  const fs::path source = folder / "0123456789abcdef.txt";
  std::ofstream(source) << "stored";
  const fs::path chosen = outside_.path() / "chosen.txt";
  const fs::path unchosen = outside_.path() / "unchosen.txt";
  const fs::path opened = outside_.path() / "opened.txt";
  std::ofstream(chosen) << "old";
  std::ofstream(opened) << "the user's own";
  PickedPaths::shared().remember(chosen, PickedFor::Writing);
  PickedPaths::shared().remember(opened, PickedFor::Reading);

  for (const fs::path& dest : {unchosen, opened}) {
    auto refused = run("export_artifact", {{"path", source.string()}, {"dest", dest.string()}});
    EXPECT_EQ(refused.body, "Choose where to save the file in the save dialog.") << dest;
  }
  EXPECT_FALSE(fs::exists(unchosen));
  EXPECT_EQ(slurp(opened), "the user's own") << "a file picked for reading is not a place to write";

  auto saved = run("export_artifact", {{"path", source.string()}, {"dest", chosen.string()}});
  EXPECT_EQ(saved.kind, CommandAnswer::Kind::Json) << saved.body;
  EXPECT_EQ(saved.body, "null");
  EXPECT_EQ(slurp(chosen), "stored");

  // A link put in the chosen place afterwards is not followed.
  fs::remove(chosen);
  fs::create_symlink(opened, chosen);
  auto through = run("export_artifact", {{"path", source.string()}, {"dest", chosen.string()}});
  EXPECT_EQ(through.body, "Choose where to save the file in the save dialog.");
  EXPECT_EQ(slurp(opened), "the user's own");
}

// A copy that does not fit on the disk leaves the user's file as it was, with nothing beside
// it; one that fits replaces it whole and keeps the permissions the user gave it.
TEST_F(PickedPathsInProcess, AnExportThatDoesNotFitKeepsTheFileThatWasThere) {
  if (!testing::with_own_mounts()) {
    ASSERT_EQ(testing::rerun_with_own_mounts(), 0) << "see the output of the run on a small disk above";
    return;
  }
  const testing::SmallDisk small_disk(outside_.path() / "disk", "4m");
  ASSERT_TRUE(small_disk.mounted());
  const fs::path& disk = small_disk.path();
  const auto names_on_disk = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
    return names;
  };
  const fs::path large = state_->data_dir / "artifacts" / "0123456789abcdef.png";
  const fs::path small = state_->data_dir / "artifacts" / "fedcba9876543210.png";
  write_file(large, std::string(std::size_t{6} << 20, 'L'));
  write_file(small, std::string(std::size_t{2} << 20, 'S'));
  const fs::path chosen = disk / "Poster.png";
  const std::string before(std::size_t{1} << 20, 'u');
  write_file(chosen, before);
  fs::permissions(chosen, fs::perms(0640));
  PickedPaths::shared().remember(chosen, PickedFor::Writing);

  auto failed = run("export_artifact", {{"path", large.string()}, {"dest", chosen.string()}});
  EXPECT_EQ(failed.kind, CommandAnswer::Kind::Rejected);
  EXPECT_EQ(failed.body, "io error: No space left on device (os error 28)");
  EXPECT_TRUE(slurp(chosen) == before) << "the file that was there is damaged";
  EXPECT_EQ(names_on_disk(), std::vector<std::string>{"Poster.png"});

  auto saved = run("export_artifact", {{"path", small.string()}, {"dest", chosen.string()}});
  EXPECT_EQ(saved.body, "null");
  EXPECT_TRUE(slurp(chosen) == slurp(small));
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(names_on_disk(), std::vector<std::string>{"Poster.png"});
}

// A source that reads back shorter than it was when the copy began is a copy cut short: the
// user's file stays as it was and nothing is left beside it. The shrunken file is a kernel
// file mounted over the artifact: it reports a page's size but holds a few bytes.
TEST_F(PickedPathsInProcess, AnExportWhoseSourceShrankKeepsTheFileThatWasThere) {
  if (!testing::with_own_mounts()) {
    ASSERT_EQ(testing::rerun_with_own_mounts(), 0) << "see the output of the run with its own mounts above";
    return;
  }
  const fs::path kernel_file = "/sys/kernel/uevent_seqnum";
  ASSERT_GT(fs::file_size(kernel_file), slurp(kernel_file).size()) << "the fixture must read shorter than its size";
  const fs::path shrunk = state_->data_dir / "artifacts" / "0123456789abcdef.txt";
  const fs::path whole = state_->data_dir / "artifacts" / "fedcba9876543210.txt";
  write_file(shrunk, "");
  write_file(whole, "a whole copy");
  ASSERT_EQ(::mount(kernel_file.c_str(), shrunk.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  const fs::path chosen = outside_.path() / "Poster.txt";
  write_file(chosen, "the user's own");
  PickedPaths::shared().remember(chosen, PickedFor::Writing);
  const auto names_beside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside_.path())) names.push_back(entry.path().filename().string());
    return names;
  };
  const auto records = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(state_->data_dir / "exports-in-flight"))
      names.push_back(entry.path().filename().string());
    return names;
  };

  auto failed = run("export_artifact", {{"path", shrunk.string()}, {"dest", chosen.string()}});
  ::umount2(shrunk.c_str(), MNT_DETACH);
  EXPECT_EQ(failed.kind, CommandAnswer::Kind::Rejected);
  EXPECT_EQ(failed.body, "The file changed while it was being copied, so nothing was saved. Try again.");
  EXPECT_EQ(slurp(chosen), "the user's own");
  EXPECT_EQ(names_beside(), std::vector<std::string>{"Poster.txt"});
  EXPECT_EQ(records(), std::vector<std::string>{});

  auto saved = run("export_artifact", {{"path", whole.string()}, {"dest", chosen.string()}});
  EXPECT_EQ(saved.body, "null");
  EXPECT_EQ(slurp(chosen), "a whole copy");
  EXPECT_EQ(names_beside(), std::vector<std::string>{"Poster.txt"});
  EXPECT_EQ(records(), std::vector<std::string>{});
}

// Outside the rules, whether something is there or not, the answer is the same.
TEST_F(PickedPathsInProcess, OneRefusalWhetherOrNotAPathExists) {
  std::ofstream(outside_.path() / "there.png") << "\x89PNG"s;
  const std::string paths[] = {(outside_.path() / "there.png").string(), (outside_.path() / "not-there.png").string(),
                               "/etc/passwd", "/no/such/folder/file"};
  for (const auto& path : paths) {
    auto read = run("read_artifact", {{"path", path}});
    EXPECT_EQ(read.body, "Only files in Talvo's own folder can be opened.") << path;
    auto added = run("add_input_node", {{"projectId", "p1"}, {"path", path}});
    EXPECT_EQ(added.body, "Only files in Talvo's own folder can be opened.") << path;
  }
  // A missing file spelled inside an artifact folder is simply missing.
  const std::string missing = (state_->data_dir / "artifacts" / "0123456789abcdef.png").string();
  EXPECT_EQ(run("read_artifact", {{"path", missing}}).body, missing + " is missing");
  EXPECT_EQ(run("add_input_node", {{"projectId", "p1"}, {"path", missing}}).body,
            "0123456789abcdef.png is no longer where it was picked from. Attach it again.");
}

}  // namespace
}  // namespace talvo
