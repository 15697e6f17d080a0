#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace talvo {

// What a data folder keeps of its browser address across restarts, so a tab left open
// reconnects: the port of the last --serve run and its reconnect key (never the printed token,
// which is each run's own), in a file of the data folder only its owner reads.
struct ServeAddress {
  std::string key;
  int port = 0;
};

// The file name inside the data folder. Deleting the file draws a new key at the next start.
inline constexpr const char* kServeAddressFile = "serve-address.json";

// The kept address, or nothing when the file is missing, unreadable, not the owner's alone or
// does not hold a well-formed key and port.
std::optional<ServeAddress> read_serve_address(const std::filesystem::path& file);

// Writes the address under a temporary name and moves it into place, readable by the owner alone.
bool save_serve_address(const std::filesystem::path& file, const ServeAddress& address);

// Whether 127.0.0.1:port can be listened on right now.
bool loopback_port_free(int port);

}  // namespace talvo
