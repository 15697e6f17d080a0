#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace talvo {

struct FileType {
  std::string_view mime;
  std::string_view extension;
};

// How many leading bytes sniff_file_type looks at, at most.
inline constexpr std::size_t kSniffWindow = 64 * 1024;

// The first known type whose magic bytes match the start of a file: executables, electronic
// books, images, videos, sounds, fonts, office documents, archives, then text.
std::optional<FileType> sniff_file_type(std::string_view head);

// The usual MIME type of a file name extension, compared without regard to case.
std::optional<std::string_view> mime_for_extension(std::string_view extension);

}  // namespace talvo
