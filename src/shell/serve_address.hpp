#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

namespace talvo {

// Where a --serve run listens. Once a run ends, any program may take its port, and what it
// serves there while a tab loads the address (a service worker, a script cached for a year)
// stays in the browser for that origin. So every run takes a port that no earlier run of its
// data folder served on, and the data folder keeps a record of those ports (no secret: only
// which origins are spent). The port is held on 127.0.0.1 and, where the machine has it, on
// ::1 too, since a browser may send "localhost" to either.

// The record of ports earlier runs served on, one decimal port a line, in the data folder.
inline constexpr const char* kServedPortsFile = "served-ports";
// Where older builds kept their port and a reconnect key: that port counts as served, and the
// file goes.
inline constexpr const char* kOldServeAddressFile = "serve-address.json";

// The ports the record names; none when it is missing or not the owner's own file.
std::set<int> served_ports(const std::filesystem::path& record);

// Adds the port to the record (appended, so runs starting together lose none); false when it
// cannot be written.
bool record_served_port(const std::filesystem::path& record, int port);

// Takes the port an older build kept into the record and removes its file with its key.
void retire_old_serve_address(const std::filesystem::path& old_file, const std::filesystem::path& record);

// Sockets bound to one port, not yet listening.
struct ServeSockets {
  int port = 0;
  int loopback4 = -1;
  int loopback6 = -1;  // -1 where the machine has no ::1
  bool has_loopback6() const { return loopback6 >= 0; }
};

// Binds a port that `refused` does not name, on 127.0.0.1 and on ::1 where the machine has it;
// a port whose ::1 twin another program holds is passed over. `candidate` names the port each
// try asks for (0 lets the system choose, which is what serving does; tests name their own).
// Gives up after `tries` ports.
std::optional<ServeSockets> bind_fresh_port(
    const std::function<bool(int)>& refused, const std::function<int()>& candidate = [] { return 0; }, int tries = 64);

// Binds exactly this port on 127.0.0.1, and on ::1 where the machine has it; nothing when either
// is held by another program.
std::optional<ServeSockets> bind_exact_port(int port);

}  // namespace talvo
