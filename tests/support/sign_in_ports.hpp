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

// A loopback connection to `port` whose own port is none of the fixed sign-in ports, or -1.
// Tests that open many connections use it: a client the system handed one of those ports
// would hold it (and leave it waiting out TIME_WAIT after closing) while a sign-in test of a
// build without seams needs it free.
int connect_outside_sign_in_ports(std::uint16_t port);

}  // namespace talvo::testing
