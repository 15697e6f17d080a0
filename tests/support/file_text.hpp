#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talvo::testing {

// The whole content of a file as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace talvo::testing
