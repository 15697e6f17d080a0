#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "shell/command_channel.hpp"
#include "assets/asset_provider.hpp"

namespace talvo {

struct ServeOptions {
  std::uint16_t port = 0;  // 0: a port no earlier run served on
  // Stored files are served from inside this folder only; empty: none are.
  std::filesystem::path file_scope = {};
  // The data folder, which keeps the record of the ports earlier runs served on
  // (serve_address.hpp); empty: no record.
  std::filesystem::path data_folder = {};
  // Ports other parts of the program listen on when they need to (the sign-in's).
  std::set<int> other_ports = {};
};

// Serves the web application and the command channel on 127.0.0.1 (and ::1) for a browser, on
// a port no earlier run of the data folder served on: assets on GET, commands as POST
// /ipc/<command> carrying the run's token (the printed one, or the ticket a page traded it for),
// and stored files as the window's file protocol serves them, at GET /__talvo_file__/<percent-
// encoded native path> with the token in the header or as the query's `token` (a picture's
// request carries no header). Prints the page's address (with the printed token) as the first
// line of its standard output when ready and serves until SIGINT or SIGTERM. Answers the process
// exit code.
int serve(const ServeOptions& options, CommandChannel& channel, const AssetProvider& assets);

// Random URL-safe text of 43 characters (32 bytes), for the printed token.
std::string new_serve_token();

// What opens the browser transport, and what a page checks before it sends any of it. Both are
// this run's alone.
struct ServeSecrets {
  std::string launch;  // printed in the address
  std::string ticket;  // 64 hex digits; what the page keeps for reloads
  static ServeSecrets draw();
};

}  // namespace talvo
