#pragma once
#include <cstdio>
#include <optional>
#include <string>

namespace talvo::testing {

// What secret-tool finds under the program's vault service for an entry name, or nothing. The
// Secret Service itself: run inside the test's own session bus and keyring.
inline std::optional<std::string> secret_tool_lookup(const std::string& entry) {
  const std::string command = "secret-tool lookup service app.talvo.desktop username '" + entry + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

}  // namespace talvo::testing
