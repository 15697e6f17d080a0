#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

struct FitsRun {
  int status;
  std::string output;
};

// scripts/node-fits VERSION over a package.json whose engines entry is `engines`.
FitsRun node_fits(const std::string& version, const std::string& engines) {
  TempDir dir;
  write_file(dir.path() / "package.json",
             "{\n  \"name\": \"x\",\n  \"engines\": " + engines +
                 ",\n  \"devDependencies\": {\n    \"@types/node\": \"^26.6.12\"\n  }\n}\n");
  const std::string command = std::string(TALVO_SOURCE_DIR) + "/scripts/node-fits '" + version + "' '" +
                              (dir.path() / "package.json").string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  const int status = ::pclose(pipe);
  return {WEXITSTATUS(status), output};
}

constexpr const char* kProjectRange = R"({
    "node": "^20.19.0 || ^22.13.0 || >=24.0.0"
  })";

struct Version {
  const char* name;
  const char* version;
  bool fits;
};

class NodeFits : public ::testing::TestWithParam<Version> {};

// The range the toolchain declares: the majors in its gaps and the versions just below each floor
// are refused, as npm refuses them.
TEST_P(NodeFits, JudgesAVersionAsNpmDoes) {
  const auto run = node_fits(GetParam().version, kProjectRange);
  EXPECT_EQ(run.status, GetParam().fits ? 0 : 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, NodeFits,
    ::testing::Values(
        Version{"debian_12s_own", "v18.20.4", false}, Version{"below_the_first_floor", "v20.18.3", false},
        Version{"the_first_floor", "v20.19.0", true}, Version{"later_in_that_major", "v20.20.2", true},
        Version{"a_major_in_a_gap", "v21.7.3", false}, Version{"below_the_second_floor", "v22.12.0", false},
        Version{"the_second_floor", "v22.13.0", true}, Version{"minor_above_99", "v22.130.0", true},
        Version{"the_major_after_it", "v23.11.0", false}, Version{"the_open_floor", "v24.0.0", true},
        Version{"far_above", "v31.2.0", true}, Version{"a_prerelease_of_the_floor", "v24.0.0-rc.1", false},
        Version{"a_prerelease_above_it", "v24.1.0-rc.1", true}, Version{"build_metadata", "v22.13.0+local", true},
        Version{"not_a_version", "node: not found", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An engines entry on one line is read as well as one over several (the table above), and the
// dependency named @types/node after it is not taken for it.
TEST(NodeFitsRange, ReadsEnginesWhereverNpmWroteIt) {
  EXPECT_EQ(node_fits("v20.0.0", R"({ "node": ">=20" })").status, 0);
  EXPECT_EQ(node_fits("v19.9.9", R"({ "node": ">=20" })").status, 1);
}

// A range of another form, or none, is not guessed at: setup would install a Node.js every run.
TEST(NodeFitsRange, SaysWhatItCannotJudge) {
  const auto tilde = node_fits("v22.13.0", R"({ "node": "~22.13.0" })");
  EXPECT_EQ(tilde.status, 2);
  EXPECT_NE(tilde.output.find("cannot judge engines.node \"~22.13.0\""), std::string::npos) << tilde.output;
  const auto none = node_fits("v22.13.0", R"({ "npm": ">=10" })");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.output.find("names no engines.node"), std::string::npos) << none.output;
}

}  // namespace
}  // namespace talvo::testing
