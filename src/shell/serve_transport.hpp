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
  std::uint16_t port = 0;  // 0: a free port of the system's choice
  // Stored files are served from inside this folder only; empty: none are.
  std::filesystem::path file_scope = {};
  // The data folder, where older builds kept records of their address (serve_address.hpp),
  // which go; empty: none to look for.
  std::filesystem::path data_folder = {};
  // Ports other parts of the program listen on when they need to (the sign-in's).
  std::set<int> other_ports = {};
};

// Serves the web application and the command channel to a browser at a host name of this run's
// own under `.localhost` (http://<random>.localhost:<port>/), which browsers send to loopback:
// nobody knows the name before the run starts, so nothing anyone left in a browser (a service
// worker, a cached script, cookies, storage) is there for it. The port is held on 127.0.0.1 and
// on ::1, and requests naming any other host are refused. Assets on GET, commands as POST
// /ipc/<command> carrying the run's token (the printed one, or the ticket a page traded it for),
// and stored files as the window's file protocol serves them, at GET /__talvo_file__/<percent-
// encoded native path> with the token in the header or as the query's `token` (a picture's
// request carries no header). Prints the page's address (with the printed token) as the first
// line of its standard output when ready and serves until SIGINT or SIGTERM. Answers the process
// exit code.
int serve(const ServeOptions& options, CommandChannel& channel, const AssetProvider& assets);

// Random URL-safe text of 43 characters (32 bytes), for the printed token.
std::string new_serve_token();

// A host name no one can know before it is drawn: 26 random letters and digits under `.localhost`.
std::string new_serve_host();

// What opens the browser transport, and what a page checks before it sends any of it. All are
// this run's alone.
struct ServeSecrets {
  std::string host;    // the page's host name, printed in the address
  std::string launch;  // printed in the address
  std::string ticket;  // 64 hex digits; what the page keeps for reloads
  static ServeSecrets draw();
};

}  // namespace talvo
