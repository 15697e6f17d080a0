/*
 * Builds compact JSON by appending to a string, without a Json tree in between. Each member
 * function of JsonObjectWriter calls key(), which places the comma, and then adds exactly one
 * value. The writer keeps a reference to the caller's string, so that string must outlive it, and
 * the object is complete only after a single finish() at the end. Repeated keys are not detected.
 */
#include "base/json_writer.hpp"

#include <cmath>

#include "base/json_text.hpp"
#include "base/hex_text.hpp"

namespace talvo {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          append_hex(out, &c, 1);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string optional_text_json(const std::optional<std::string>& text) {
  if (!text) return "null";
  std::string out;
  append_json_string(out, *text);
  return out;
}

void JsonObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, name);
  out_ += ':';
}

void JsonObjectWriter::text(std::string_view name, std::string_view value) {
  key(name);
  append_json_string(out_, value);
}

void JsonObjectWriter::optional_text(std::string_view name, const std::optional<std::string>& value) {
  key(name);
  if (value) {
    append_json_string(out_, *value);
  } else {
    out_ += "null";
  }
}

void JsonObjectWriter::text_list(std::string_view name, const std::vector<std::string>& values) {
  key(name);
  out_ += json_text_list(values);
}

void JsonObjectWriter::optional_real(std::string_view name, const std::optional<double>& value) {
  key(name);
  // JSON has no notation for infinity or NaN, hence null for them.
  out_ += value && std::isfinite(*value) ? shortest_number_text(*value) : "null";
}

std::string shortest_number_text(double value) {
  std::string text = float_text(value);
  // The exponent without "+" or leading zeros: 1e21, 1e-7.
  const auto e = text.find('e');
  // For a finite value without an exponent, float_text has already ensured a decimal point.
  if (e == std::string::npos) return text;
  // digits marks where the exponent's digits begin. "1e+21" loses its plus and becomes "1e21"; in
  // "1e-07" the minus is stepped over and the zero erased, giving "1e-7". The last digit is kept
  // even if it is zero.
  std::size_t digits = e + 1;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
    if (text[digits] == '+') {
      text.erase(digits, 1);
    } else {
      ++digits;
    }
  }
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

void JsonObjectWriter::optional_integer(std::string_view name, const std::optional<std::int64_t>& value) {
  key(name);
  out_ += value ? std::to_string(*value) : "null";
}

std::string json_text_list(const std::vector<std::string>& values) {
  // An empty list gives "[]".
  return write_list(values, [](std::string& out, const std::string& value) { append_json_string(out, value); });
}

}  // namespace talvo
