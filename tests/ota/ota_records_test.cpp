/*
 * Pins down the text forms of the update records and what their readers refuse. ota_state_text
 * turns an OtaState into JSON and read_ota_state parses it back, while save_ota_state and
 * load_ota_state_file do the same through state.json in a given directory. Feeds and manifests
 * have readers of their own, which give no value for bad input. A repeated field is refused in all
 * three formats, but a repeated file path keeps its last entry. Loading the state file has no
 * error result: whatever can't be read comes back as the default state.
 */
#include "ota/ota_records.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talvo {
namespace {

using testing::TempDir;

// Both letters are lower-case hex digits, so 64 of them pass is_sha256_hex, and the two hashes can
// be told apart when a path is repeated.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// `extra` lands after the closed files object and inside the bundle, so it must start with its own
// comma.
std::string bundle_json(std::string_view extra = "") {
  return R"({"build":9,"abi":1,"embedded_build":7,"version":"1.1","notes":"n","files":{"/index.html":")" + kHashA +
         "\"}" + std::string(extra) + "}";
}

// `tail` replaces the three closing fields as a whole, so a case that passes one must spell out
// each field it still wants.
std::string state_json(std::string_view active, std::string_view tail = R"("trial":true,"tried":false,"rejected":3)") {
  return "{\"active\":" + std::string(active) + ",\"previous\":null,\"staged\":null," + std::string(tail) + "}";
}

TEST(OtaStateFileTest, ReadsWhatItWritesByteExactly) {
  OtaState state;
  // The paths are given out of order on purpose: the expected text sorts them by byte value, so
  // /B.css comes before /assets/a.js, as B is 0x42 and a is 0x61.
  Bundle bundle{
      9, 1, 7, "1.1", "say \"hi\"\n", {{"/index.html", kHashA}, {"/assets/a.js", kHashB}, {"/B.css", kHashB}}};
  state.active = bundle;
  state.previous = bundle;
  state.trial = state.tried = true;
  // The largest 64-bit value, 2^64 - 1; a detour through a double would round it and change the
  // text.
  state.rejected = 18446744073709551615u;
  const std::string text = ota_state_text(state);
  EXPECT_EQ(
      text,
      "{\"active\":{\"build\":9,\"abi\":1,\"embedded_build\":7,\"version\":\"1.1\",\"notes\":\"say \\\"hi\\\"\\n\","
      "\"files\":{\"/B.css\":\"" +
          kHashB + "\",\"/assets/a.js\":\"" + kHashB + "\",\"/index.html\":\"" + kHashA +
          "\"}},\"previous\":{\"build\":9,\"abi\":1,\"embedded_build\":7,\"version\":\"1.1\",\"notes\":\"say "
          "\\\"hi\\\"\\n\","
          "\"files\":{\"/B.css\":\"" +
          kHashB + "\",\"/assets/a.js\":\"" + kHashB + "\",\"/index.html\":\"" + kHashA +
          "\"}},\"staged\":null,\"trial\":true,\"tried\":true,\"rejected\":18446744073709551615}");
  const auto read = read_ota_state(text);
  ASSERT_TRUE(read);
  // Comparing the rewritten text covers each field at once, without needing equality on OtaState.
  EXPECT_EQ(ota_state_text(*read), text);
  EXPECT_EQ(ota_state_text(OtaState{}),
            R"({"active":null,"previous":null,"staged":null,"trial":false,"tried":false,"rejected":0})");
}

TEST(OtaStateFileTest, ReadingRules) {
  // Numbers must be plain integers that fit their field: 4294967296 is 2^32, one past what abi
  // holds, and 9.0 and 9e0 are refused though both equal 9. Hashes are checked here too, so a path
  // such as ../../x can't stand in for one.
  const struct {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"plain", state_json(bundle_json()), true},
      {"extra keys are skipped",
       state_json(bundle_json(R"(,"more":[1,{"x":null}])"), R"("x":1,"trial":true,"tried":false)"), true},
      {"a repeated path keeps the last",
       state_json(R"({"build":9,"abi":1,"embedded_build":7,"version":"","notes":"","files":{"/a":")" + kHashB +
                  R"(","/a":")" + kHashA + "\"}}"),
       true},
      {"white space around", " \n\t" + state_json("null") + "\r\n", true},
      {"no trial", state_json("null", R"("tried":false)"), false},
      {"null tried", state_json("null", R"("trial":false,"tried":null)"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + state_json("null"), false},
      {"second value", state_json("null") + "{}", false},
      {"repeated key", state_json("null", R"("trial":false,"tried":false,"trial":false)"), false},
      {"repeated key in a bundle", state_json(bundle_json(R"(,"abi":1)")), false},
      {"no notes", state_json(R"({"build":9,"abi":1,"embedded_build":7,"version":"","files":{}})"), false},
      {"null version", state_json(R"({"build":9,"abi":1,"embedded_build":7,"version":null,"notes":"","files":{}})"),
       false},
      {"abi past 32 bits",
       state_json(R"({"build":9,"abi":4294967296,"embedded_build":7,"version":"","notes":"","files":{}})"), false},
      {"negative build", state_json(R"({"build":-9,"abi":1,"embedded_build":7,"version":"","notes":"","files":{}})"),
       false},
      {"fractional build", state_json(R"({"build":9.0,"abi":1,"embedded_build":7,"version":"","notes":"","files":{}})"),
       false},
      {"exponent build", state_json(R"({"build":9e0,"abi":1,"embedded_build":7,"version":"","notes":"","files":{}})"),
       false},
      {"rejected past 64 bits", state_json("null", R"("trial":false,"tried":false,"rejected":18446744073709551616)"),
       false},
      {"upper-case hash",
       state_json(R"({"build":9,"abi":1,"embedded_build":7,"version":"","notes":"","files":{"/a":")" +
                  std::string(64, 'A') + "\"}}"),
       false},
      {"path-like hash",
       state_json(R"({"build":9,"abi":1,"embedded_build":7,"version":"","notes":"","files":{"/a":"../../x"}})"), false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ota_state(c.text).has_value(), c.readable) << c.name;
  }
  // Picks the repeated-path case by its position, so a row added above it must move this index.
  // Its text gives /a first kHashB, then kHashA.
  const auto repeated = read_ota_state(cases[2].text);
  EXPECT_EQ(repeated->active->files.at("/a"), kHashA);
  // `rejected` is the one closing field that may be missing, and it then reads as 0; without
  // `trial` or `tried` the text is refused.
  EXPECT_EQ(read_ota_state(state_json("null", R"("trial":false,"tried":true)"))->rejected, 0u);
}

TEST(OtaStateFileTest, SaveReplacesTheFileAndAFailedSaveLeavesItAlone) {
  TempDir dir;
  OtaState state;
  state.rejected = 4;
  save_ota_state(dir.path(), state);
  EXPECT_EQ(load_ota_state_file(dir.path()).rejected, 4u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json.tmp"));
  ::chmod(dir.path().c_str(), 0500);
  // The directory is now read-only (0500), so no file can be created or renamed in it and this
  // save can't replace the stored 4.
  state.rejected = 5;
  save_ota_state(dir.path(), state);
  ::chmod(dir.path().c_str(), 0700);
  // Root is not held back by permission bits, so its save of 5 may succeed and the check would
  // fail.
  if (::geteuid() != 0) {
    EXPECT_EQ(load_ota_state_file(dir.path()).rejected, 4u);
  }
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load below reads it.
  std::ofstream(dir.path() / "state.json") << "{broken";
  EXPECT_EQ(ota_state_text(load_ota_state_file(dir.path())), ota_state_text(OtaState{}));
  EXPECT_EQ(ota_state_text(load_ota_state_file(dir.path() / "missing")), ota_state_text(OtaState{}));
}

TEST(OtaFeedTest, ReadsFeedsAndManifestsStrictly) {
  EXPECT_EQ(read_feed(R"({"manifest":"m","signature":"s","other":1})")->manifest, "m");
  for (const char* bad :
       {"not json", R"({"manifest":"m"})", R"({"manifest":null,"signature":"s"})",
        R"({"manifest":"m","signature":"s","signature":"s"})", R"({"manifest":"m","signature":"s"} x)"}) {
    EXPECT_FALSE(read_feed(bad)) << bad;
  }
  // Leaves out version and notes, which then read as empty, and names /index.html twice, so the
  // entry with hash z wins. Short hashes like x pass here, unlike in the state file.
  const auto manifest = read_manifest(R"( {"build":16,"abi":1,"base":"https://cdn/b/","files":{
      "/index.html":{"sha256":"x","size":3},"/assets/a.js":{"sha256":"y","size":0},"/index.html":{"sha256":"z","size":4}}} )");
  ASSERT_TRUE(manifest) << manifest.error().display_text();
  EXPECT_EQ(manifest->version, "");
  EXPECT_EQ(manifest->notes, "");
  EXPECT_EQ(manifest->files.begin()->first, "/assets/a.js");
  EXPECT_EQ(manifest->files.at("/index.html").sha256, "z");
  // An absent version is fine, but a null one is not. The other rows cover a repeated key at
  // either level, numbers out of range, a missing base and text after the object.
  for (const char* bad : {
           R"({"build":16,"abi":1,"version":null,"base":"https://x/","files":{}})",
           R"({"build":16,"abi":1,"base":"https://x/","files":{},"build":17})",
           R"({"build":16,"abi":4294967296,"base":"https://x/","files":{}})",
           R"({"build":16.5,"abi":1,"base":"https://x/","files":{}})",
           R"({"build":16,"abi":1,"files":{}})",
           R"({"build":16,"abi":1,"base":"https://x/","files":{"/a":{"sha256":"x","size":1,"size":2}}})",
           R"({"build":16,"abi":1,"base":"https://x/","files":{"/a":{"sha256":"x","size":-1}}})",
           R"({"build":16,"abi":1,"base":"https://x/","files":{}} {})",
       }) {
    EXPECT_FALSE(read_manifest(bad)) << bad;
  }
}

// The last case has the right length but ends in a slash, which is 0x2F, just below the digit 0,
// and would split a file name.
TEST(OtaHashTest, OnlyLowerCaseDigestsNameFiles) {
  EXPECT_TRUE(is_sha256_hex(kHashA));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "/"));
}

}  // namespace
}  // namespace talvo
