#pragma once
#include <filesystem>
#include <functional>
#include <optional>

namespace talvo {

// Where a --serve run listens. Each run's page lives at a host name of its own under
// `.localhost` (serve_transport.hpp), so the port needs no history: nothing another program left
// in the browser for any earlier address can meet a new run. The port is held on 127.0.0.1 and,
// where the machine has it, on ::1 too, since a browser sends names under `.localhost` to either.

// Files older builds kept in the data folder: the port with a reconnect key, and later the list
// of ports earlier runs served on. Neither is read any more; both go.
inline constexpr const char* kOldServeAddressFile = "serve-address.json";
inline constexpr const char* kOldServedPortsFile = "served-ports";

// Removes the files older builds kept (a link goes as a link; a folder of that name stays).
void remove_old_serve_records(const std::filesystem::path& data_folder);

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
