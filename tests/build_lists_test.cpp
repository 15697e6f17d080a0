#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// Ways of telling one build from another. A test that read one of them itself would take another
// way in another build with no check that a run there keeps its suite: tests ask through
// support/shipped_build.hpp instead, whose answers fail a test that no run would show.
const std::regex kBuildMarks(
    R"(\b(kCompiledIn|developer_tools_enabled|test_seams_built_in|VmHWM)\b|)"
    R"(^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(NDEBUG|TALVO_TEST_SEAMS|__SANITIZE_ADDRESS__|__OPTIMIZE__|__has_feature)\b)");

// Where the answers are made, and the sign-in ports, which a process chooses before any test runs.
const std::set<std::string> kAnswering = {"tests/support/shipped_build.hpp", "tests/support/shipped_build.cpp",
                                          "tests/support/sign_in_ports.cpp", "tests/build_lists_test.cpp"};

std::vector<std::string> marks_outside_the_guards(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / "tests")) {
    const auto relative = fs::relative(entry.path(), root).generic_string();
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    // The fuzz targets are no tests of a build's run.
    if (relative.starts_with("tests/fuzz/") || kAnswering.contains(relative)) continue;
    std::ifstream file(entry.path());
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      if (std::regex_search(line, kBuildMarks)) found.push_back(relative + ":" + std::to_string(number) + ": " + line);
    }
  }
  return found;
}

TEST(BuildLists, TestsAskHowTheyWereBuiltOnlyThroughTheGuards) {
  EXPECT_EQ(marks_outside_the_guards(TALVO_SOURCE_DIR), std::vector<std::string>{});
}

TEST(BuildLists, TheCheckFindsEachWayOfReadingTheBuild) {
  TempDir root;
  fs::create_directories(root.path() / "tests" / "fuzz");
  fs::create_directories(root.path() / "tests" / "support");
  const std::vector<std::string> lines = {
      "  if (!seams::kCompiledIn) return;",      "#ifdef NDEBUG",
      "#  if defined(TALVO_TEST_SEAMS) && 1",    "#ifndef __SANITIZE_ADDRESS__",
      "#elif __has_feature(address_sanitizer)",  "  if (developer_tools_enabled()) {",
      "  return detail::test_seams_built_in();", R"(  if (line.starts_with("VmHWM:")) {)",
  };
  std::ofstream test(root.path() / "tests" / "a_test.cpp");
  for (const auto& line : lines) test << line << "\n";
  // Texts that only name a build, and what is no test of a run, are not looked at.
  test << R"(  GTEST_SKIP() << "needs a build with TALVO_TEST_SEAMS";)"
       << "\n";
  test.close();
  std::ofstream(root.path() / "tests" / "fuzz" / "fuzz_x.cpp") << "#ifdef __SANITIZE_ADDRESS__\n";
  std::ofstream(root.path() / "tests" / "support" / "shipped_build.cpp") << "#ifdef NDEBUG\n";
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < lines.size(); ++i)
    expected.push_back("tests/a_test.cpp:" + std::to_string(i + 1) + ": " + lines[i]);
  EXPECT_EQ(marks_outside_the_guards(root.path()), expected);
}

}  // namespace
}  // namespace talvo::testing
