#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace talvo::testing {

// The browser sign-in's ports in this test process. A build with test seams gets four free
// ports below the range the system hands out by itself, chosen when the process starts and
// given to the program (and to every program a test starts) as TALVO_TEST_SIGN_IN_PORTS; a
// build without seams keeps the fixed ports.
std::uint16_t sign_in_port(std::size_t index);
std::string sign_in_port_text(std::size_t index);

}  // namespace talvo::testing
