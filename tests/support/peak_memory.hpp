#pragma once
#include <cstddef>
#include <fstream>
#include <string>

namespace talvo::testing {

// A process's peak resident memory so far, in bytes (VmHWM of /proc/<pid>/status); "self" for this one.
inline std::size_t peak_memory(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace talvo::testing
