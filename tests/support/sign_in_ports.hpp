#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace talvo::testing {

// The browser sign-in's ports in this test process. A build with test seams gets four free
// ports below the range the system hands out by itself, chosen when the process starts and
// given to the program (and to every program a test starts) as TALVO_TEST_SIGN_IN_PORTS; a
// build without seams keeps the fixed ports.
// The fixed ports are a way only the shipped build takes, so asking fails a test whose suite that
// build's run leaves out (see shipped_build.hpp).
std::uint16_t sign_in_port(std::size_t index);
std::string sign_in_port_text(std::size_t index);
std::size_t sign_in_port_count();

// For a test that drives the browser sign-in without naming its ports: its result depends on
// them all the same.
void uses_sign_in_ports();

// Whether this process can listen on the port now as the sign-in listens (address reuse on, so
// only a socket that is bound or connected there, or one that waits out TIME_WAIT without reuse,
// stops it).
bool can_listen_on(std::uint16_t port);

// A loopback connection to `port` whose own port is none of the fixed sign-in ports, or -1.
// Tests that open many connections use it: a client the system handed one of those ports
// would hold it (and leave it waiting out TIME_WAIT after closing) while a sign-in test of a
// build without seams needs it free.
int connect_outside_sign_in_ports(std::uint16_t port);

}  // namespace talvo::testing
