#include "support/shipped_build.hpp"

#include <fstream>
#include <regex>
#include <string_view>

#include "platform/test_seams.hpp"
#include "shell/gtk_window_host.hpp"
#include "shipped_build_suites.hpp"

namespace talvo::testing {

namespace {

// The suite asking: a test's, or the suite's own set-up.
const char* asking_suite() {
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (const auto* test = unit->current_test_info()) return test->test_suite_name();
  if (const auto* suite = unit->current_test_suite()) return suite->name();
  return nullptr;
}

bool asking_suite_matches(const char* suites) {
  const char* suite = asking_suite();
  return suite && std::regex_search(suite, std::regex(suites));
}

// Fails the asking test unless `list` names its suite: the build whose way it cannot take here
// runs only the suites of that list.
void require_listed(const char* suites, std::string_view list, std::string_view what) {
  if (asking_suite_matches(suites)) return;
  const char* suite = asking_suite();
  ADD_FAILURE() << "the test depends on " << what << ", which only the run of tests/" << list
                << " shows, but that list leaves its suite out"
                << (suite ? std::string(" (") + suite + ")" : std::string(" (asked outside any test)"))
                << ": name the suite in tests/" << list;
}

}  // namespace

bool suite_runs_in_shipped_build() { return asking_suite_matches(kShippedBuildSuites); }

bool detail::test_seams_built_in() { return seams::kCompiledIn; }

bool built_without_test_seams() {
  if (seams::kCompiledIn)
    require_listed(kShippedBuildSuites, "shipped_build_suites.txt", "the build having no test seams");
  return !seams::kCompiledIn;
}

bool built_with_developer_tools() {
  if (developer_tools_enabled())
    require_listed(kShippedBuildSuites, "shipped_build_suites.txt", "the build being one without developer tools");
  return developer_tools_enabled();
}

std::size_t peak_memory(const std::string& pid) {
#ifdef __SANITIZE_ADDRESS__
  require_listed(kSystemAllocatorSuites, "system_allocator_suites.txt", "the allocator");
#endif
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::map<std::string, std::string> measured_program_environment(std::map<std::string, std::string> environment) {
#ifdef __SANITIZE_ADDRESS__
  const auto given = environment.find("ASAN_OPTIONS");
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string options = given != environment.end() ? given->second : inherited ? inherited : "";
  environment["ASAN_OPTIONS"] = options + ":quarantine_size_mb=0";
#endif
  return environment;
}

}  // namespace talvo::testing
