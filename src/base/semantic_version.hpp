#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when the text is not such a version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace talvo
