#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

namespace talvo::testing {

// Every native test runs in the sanitizer build (the test seams, no NDEBUG, AddressSanitizer's
// allocator). A test whose result depends on how it was built has a way that only another build
// takes, and there its suite runs only if a list names it: the shipped build (no seams, NDEBUG)
// runs the suites of tests/shipped_build_suites.txt, the build on the system's allocator those of
// tests/system_allocator_suites.txt. So such a test asks how it was built only here: in a build
// that does not take the other way, asking fails the test when the list leaves its suite out, as
// then no run would show that way. (A check over tests/ keeps the build's marks out of the tests.)

// Whether this build lacks the test seams, as the shipped one does.
bool built_without_test_seams();

// Whether this is a development build, without NDEBUG; the shipped one is built with it.
bool built_for_development();

// A process's peak resident memory so far, in bytes (VmHWM of /proc/<pid>/status); "self" for this
// one. What it means depends on the allocator, so under a sanitizer the suite must also run on the
// system's allocator.
std::size_t peak_memory(const std::string& pid = "self");

// The environment for a program whose peak memory is measured: under AddressSanitizer its
// quarantine, which holds freed blocks back (256 MiB by default) to catch late uses, is turned
// off, as it would be counted as the program's own memory.
std::map<std::string, std::string> measured_program_environment(std::map<std::string, std::string> environment);

namespace detail {
bool test_seams_built_in();
}

}  // namespace talvo::testing

// Ends a test that only a build without the test seams can show. In a build with the seams the
// test is passed over, and it fails if the shipped build's run leaves its suite out.
#define SKIP_UNLESS_SHIPPED_BUILD()                                        \
  do {                                                                     \
    if (!::talvo::testing::built_without_test_seams())                     \
      GTEST_SKIP() << "only a build without the test seams can show this"; \
  } while (false)

// Ends a test (or what is left of it) that needs the test seams. Only a build without them passes
// it over, and every test runs in the sanitizer build, which has them: nothing to check.
#define SKIP_WITHOUT_TEST_SEAMS()                                                                                \
  do {                                                                                                           \
    if (!::talvo::testing::detail::test_seams_built_in()) GTEST_SKIP() << "needs a build with TALVO_TEST_SEAMS"; \
  } while (false)
