#pragma once
#include <string>
#include <string_view>

namespace talvo {

// The text with A-Z lowered and every other byte kept: header names, schemes, hosts and media
// types compare without case whatever the process's locale says of other bytes.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace talvo
