#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "ota/ota_lifecycle.hpp"
#include "support/file_text.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// The embedded bundle's build (web/public/ota.json).
constexpr std::uint64_t kEmbeddedBuild = 1;

std::string hash_of(char c) { return std::string(64, c); }

std::string bundle(std::uint64_t build, char hash = 'a', std::uint64_t embedded = kEmbeddedBuild, int abi = 1) {
  return R"({"build":)" + std::to_string(build) + R"(,"abi":)" + std::to_string(abi) + R"(,"embedded_build":)" +
         std::to_string(embedded) + R"(,"version":"v)" + std::to_string(build) +
         R"(","notes":"","files":{"/index.html":")" + hash_of(hash) + "\"}}";
}

std::string state(const std::string& active, const std::string& previous, const std::string& staged, bool trial,
                  bool tried, std::uint64_t rejected) {
  return "{\"active\":" + active + ",\"previous\":" + previous + ",\"staged\":" + staged +
         ",\"trial\":" + (trial ? "true" : "false") + ",\"tried\":" + (tried ? "true" : "false") +
         ",\"rejected\":" + std::to_string(rejected) + "}";
}

TEST(OtaLifecycleServeTest, StartUpRows) {
  const std::string none = "null";
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"fresh installation", "", state(none, none, none, false, false, 0)},
      {"unreadable file", "{\"trial\":false}", state(none, none, none, false, false, 0)},
      {"confirmed bundle stays", state(bundle(5), bundle(3), none, false, false, 2),
       state(bundle(5), bundle(3), none, false, false, 2)},
      {"trial not yet tried gets its chance", state(bundle(5), bundle(3), none, true, false, 0),
       state(bundle(5), bundle(3), none, true, true, 0)},
      {"tried and never confirmed rolls back", state(bundle(5), bundle(3), none, true, true, 2),
       state(bundle(3), none, none, false, false, 5)},
      {"a roll-back below rejected keeps rejected", state(bundle(5), none, none, true, true, 9),
       state(none, none, none, false, false, 9)},
      {"roll back, then promote the staged bundle", state(bundle(5), bundle(3, 'b'), bundle(6, 'c'), true, true, 0),
       state(bundle(6, 'c'), bundle(3, 'b'), none, true, true, 5)},
      {"staged bundle starts on trial", state(bundle(5), none, bundle(6, 'c'), false, false, 0),
       state(bundle(6, 'c'), bundle(5), none, true, true, 0)},
      {"active at the embedded build is dropped", state(bundle(kEmbeddedBuild), bundle(3), none, true, false, 0),
       state(none, bundle(3), none, false, false, 0)},
      {"bundles of another embedded build are dropped",
       state(bundle(5, 'a', 7), bundle(4, 'a', 7), bundle(6, 'a', 7), false, false, 4),
       state(none, none, none, false, false, 4)},
      {"another abi is dropped", state(bundle(5, 'a', kEmbeddedBuild, 2), none, none, false, false, 0),
       state(none, none, none, false, false, 0)},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> files;
    if (!c.before.empty()) files["ota/state.json"] = c.before;
    ServeProcess app(files);
    EXPECT_EQ(slurp(app.data_dir() / "ota" / "state.json"), c.after) << c.name;
    EXPECT_TRUE(fs::is_directory(app.data_dir() / "ota" / "files")) << c.name;
    const auto info = Json::parse(app.call("ota_info").body);
    const auto after = Json::parse(c.after);
    EXPECT_EQ(info.dump(),
              Json::parse(R"({"abi":1,"embedded_build":1,"build":)" +
                          std::to_string(after["active"].is_null() ? kEmbeddedBuild
                                                                   : after["active"]["build"].get<std::uint64_t>()) +
                          "}")
                  .dump())
        << c.name;
  }
}

TEST(OtaLifecycleServeTest, ConfirmEndsTheTrialAndApplyWithNothingStagedStillSaves) {
  ServeProcess app({{"ota/state.json", state("null", "null", bundle(6), false, false, 0)}});
  const auto file = app.data_dir() / "ota" / "state.json";
  EXPECT_EQ(slurp(file), state(bundle(6), "null", "null", true, true, 0));
  EXPECT_EQ(app.call("ota_confirm").body, "null");
  EXPECT_EQ(slurp(file), state(bundle(6), "null", "null", false, false, 0));
  // Without a trial nothing is saved.
  fs::remove(file);
  EXPECT_EQ(app.call("ota_confirm").body, "null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(app.call("ota_apply").body, "false");
  EXPECT_EQ(slurp(file), state(bundle(6), "null", "null", false, false, 0));
}

TEST(OtaLifecycleServeTest, ServesTheActiveBundleFromTheStore) {
  const std::string marked = "<!doctype html><title>marked bundle</title>";
  ServeProcess app({{"ota/state.json", state(bundle(5, 'a'), "null", "null", false, false, 0)},
                    {"ota/files/" + hash_of('a'), marked}});
  EXPECT_EQ(app.raw("GET", "/index.html", {}).body, marked);
  // A page address the active bundle does not list falls back to its page; a file it does not
  // list is missing. Neither is ever answered from the embedded bundle.
  EXPECT_EQ(app.raw("GET", "/projects/7", {}).body, marked);
  const auto missing = app.raw("GET", "/ota.json", {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");
}

TEST(OtaLifecycleTest, PruneKeepsListedFilesAndSubFolders) {
  TempDir dir;
  const auto files = dir.path() / "files";
  fs::create_directories(files / "sub");
  const std::string kept = hash_of('a'), previous = hash_of('b'), dropped = hash_of('d');
  for (const auto& name : {kept, previous, dropped, dropped + ".part", hash_of('A')})
    std::ofstream(files / name) << "x";
  OtaState state;
  state.active = Bundle{5, 1, 1, "", "", {{"/index.html", kept}}};
  state.previous = Bundle{3, 1, 1, "", "", {{"/index.html", previous}}};
  prune_bundle_files(dir.path(), state);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(files)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{kept, previous, "sub"}));
  prune_bundle_files(dir.path(), OtaState{});
  left.clear();
  for (const auto& entry : fs::directory_iterator(files)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"sub"}));
}

}  // namespace
}  // namespace talvo::testing
