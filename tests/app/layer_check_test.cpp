#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "artifacts/test_files.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

struct CheckRun {
  int status;
  std::string output;
};

// A small tree of three folders where store links base only, and shell links both.
CheckRun check_tree(const TempDir& root, const std::string& store_source) {
  write_file(root.path() / "src" / "base" / "text.hpp", "#pragma once\n");
  write_file(root.path() / "src" / "shell" / "window.hpp", "#pragma once\n");
  write_file(root.path() / "src" / "store" / "rows.cpp", store_source);
  write_file(root.path() / "layer_uses.txt", ".: shell\nbase: \nstore: base\nshell: base store\n");
  const std::string command = std::string(TALVO_SOURCE_DIR) + "/scripts/check-layers '" +
                              (root.path() / "layer_uses.txt").string() + "' '" + root.path().string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  const int status = ::pclose(pipe);
  return {WEXITSTATUS(status), output};
}

struct Spelling {
  const char* name;
  const char* include;
  bool refused;
};

class LayerCheck : public ::testing::TestWithParam<Spelling> {};

// An include reaches the folder it names however it is spelled; only the folders a library links
// pass.
TEST_P(LayerCheck, JudgesTheFolderAnIncludeReaches) {
  TempDir root;
  const auto run = check_tree(root, std::string("#include ") + GetParam().include + "\nint rows();\n");
  if (GetParam().refused) {
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("src/store/rows.cpp:1: src/store may not include src/shell"), std::string::npos)
        << run.output;
  } else {
    EXPECT_EQ(run.status, 0) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, LayerCheck,
                         ::testing::Values(Spelling{"quoted_from_src", "\"shell/window.hpp\"", true},
                                           Spelling{"angle_brackets", "<shell/window.hpp>", true},
                                           Spelling{"relative_to_the_file", "\"../shell/window.hpp\"", true},
                                           Spelling{"relative_with_detours", "\"./../base/../shell/window.hpp\"", true},
                                           Spelling{"linked_folder_quoted", "\"base/text.hpp\"", false},
                                           Spelling{"linked_folder_in_brackets", "<base/text.hpp>", false},
                                           Spelling{"linked_folder_relative", "\"../base/text.hpp\"", false},
                                           Spelling{"system_header", "<sys/types.h>", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvo::testing
