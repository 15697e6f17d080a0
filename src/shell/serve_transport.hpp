#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/command_channel.hpp"
#include "assets/asset_provider.hpp"

namespace talvo {

struct ServeOptions {
  std::uint16_t port = 0;  // 0: a free port
  // Stored files are served from inside this folder only; empty: none are.
  std::filesystem::path file_scope = {};
  // Where the token and port are kept between runs (serve_address.hpp); empty: a new token each run.
  std::filesystem::path address_file = {};
};

// Serves the web application and the command channel on 127.0.0.1 for a browser: assets on
// GET, commands as POST /ipc/<command> carrying the run's token (the printed one, or the
// ticket a page traded it for), and stored files as the window's file protocol serves them, at
// GET /__talvo_file__/<percent-encoded native path> with the token in the header or as the
// query's `token` (a picture's request carries no header). Prints the page's address (with the
// printed token) on one line when ready and serves until SIGINT or SIGTERM. Answers the
// process exit code.
int serve(const ServeOptions& options, CommandChannel& channel, const AssetProvider& assets);

// Random URL-safe text of 43 characters (32 bytes), for the printed token and the reconnect key.
std::string new_serve_token();

// What opens the browser transport, and what a page checks before it sends any of it.
struct ServeSecrets {
  std::string launch;        // printed in the address; this run's alone
  std::string ticket;        // 64 hex digits; what the page keeps for reloads; this run's alone
  std::string ticket_bytes;  // the ticket's 32 bytes
  std::string key;           // the reconnect key: kept with the port, never accepted as a token
  // A fresh printed token and ticket beside the given reconnect key.
  static ServeSecrets draw(std::string key);
};

}  // namespace talvo
