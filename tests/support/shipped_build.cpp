#include "support/shipped_build.hpp"

#include <fstream>
#include <regex>
#include <string_view>

#include "platform/test_seams.hpp"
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

enum class List { ShippedBuild, SystemAllocator };

bool asking_suite_in(List list) {
  static const std::regex shipped_build(kShippedBuildSuites), system_allocator(kSystemAllocatorSuites);
  const char* suite = asking_suite();
  return suite && std::regex_search(suite, list == List::ShippedBuild ? shipped_build : system_allocator);
}

// Fails the asking test unless the list names its suite: the build whose way it cannot take here
// runs only the suites of that list.
void require_listed(List list, std::string_view what) {
  if (asking_suite_in(list)) return;
  const char* suite = asking_suite();
  const std::string_view file = list == List::ShippedBuild ? "shipped_build_suites.txt" : "system_allocator_suites.txt";
  ADD_FAILURE() << "the test depends on " << what << ", which only the run of tests/" << file
                << " shows, but that list leaves its suite out"
                << (suite ? std::string(" (") + suite + ")" : std::string(" (asked outside any test)"))
                << ": name the suite in tests/" << file;
}

}  // namespace

bool detail::test_seams_built_in() { return seams::kCompiledIn; }

bool built_without_test_seams() {
  if (seams::kCompiledIn) require_listed(List::ShippedBuild, "the build having no test seams");
  return !seams::kCompiledIn;
}

bool built_for_development() {
#ifdef NDEBUG
  return false;
#else
  require_listed(List::ShippedBuild, "the build being optimised for shipping (NDEBUG)");
  return true;
#endif
}

std::size_t peak_memory(const std::string& pid) {
#ifdef __SANITIZE_ADDRESS__
  require_listed(List::SystemAllocator, "the allocator");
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
