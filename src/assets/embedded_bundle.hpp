#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace talvo {

// One file of the web bundle built into the executable, brotli-compressed.
struct EmbeddedFile {
  std::string_view path;  // from the bundle root, with a leading '/'
  const unsigned char* data;
  std::size_t size;
};

// Sorted by path. Defined by the generated table the build links in.
std::span<const EmbeddedFile> embedded_bundle_files();

}  // namespace talvo
