#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_text.hpp"

namespace talvo::testing {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace talvo::testing
