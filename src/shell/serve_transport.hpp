#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "shell/command_channel.hpp"
#include "shell/asset_provider.hpp"

namespace talvo {

struct ServeOptions {
  std::uint16_t port = 0;  // 0: a free port
};

// Serves the web application and the command channel on 127.0.0.1 for a browser: assets on
// GET, commands as POST /ipc/<command> carrying the run's token. Prints the page's address
// (with the token) on one line when ready and serves until SIGINT or SIGTERM. Answers the
// process exit code.
int serve(const ServeOptions& options, CommandChannel& channel, const AssetProvider& assets);

// Random URL-safe text of 43 characters (32 bytes) for the per-run token.
std::string new_serve_token();

}  // namespace talvo
