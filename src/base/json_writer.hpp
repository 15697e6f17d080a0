#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// Appends text as a JSON string: quotation mark and backslash escaped, \b \f \n \r \t, other
// characters below U+0020 as \u00xx, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

// "null" when there is no text, else the text as one JSON string.
std::string optional_text_json(const std::optional<std::string>& text);

// Writes one compact JSON object member by member into a growing text.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void text(std::string_view key, std::string_view value);
  void optional_text(std::string_view key, const std::optional<std::string>& value);
  void text_list(std::string_view key, const std::vector<std::string>& values);
  // The shortest decimal that reads back as the same double; null when absent or not finite.
  void optional_real(std::string_view key, const std::optional<double>& value);
  void optional_integer(std::string_view key, const std::optional<std::int64_t>& value);
  void finish() { out_ += '}'; }

 private:
  void key(std::string_view name);
  std::string& out_;
  bool first_ = true;
};

// The shortest decimal that reads back as the same finite double, ".0" added when integral.
std::string shortest_number_text(double value);

// "[" items "]" with each item appended by the given writer.
template <class Item, class Write>
std::string write_list(const std::vector<Item>& items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
  return out;
}

// The compact JSON array of a list of texts.
std::string json_text_list(const std::vector<std::string>& values);

}  // namespace talvo
