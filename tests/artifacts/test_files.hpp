#pragma once
#include <string>

#include "base/json_text.hpp"
#include "support/file_text.hpp"

namespace talvo::testing {

using namespace std::string_literals;

// The head of a 1x1 PNG: enough for the store to take the bytes as a picture.
inline const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"s;

// The text as a JSON string, quotes and escapes included.
inline std::string quoted(const std::string& text) { return Json(text).dump(); }

}  // namespace talvo::testing
