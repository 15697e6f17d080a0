/*
 * Runs the nlohmann JSON reader and turns the parse_error and out_of_range it throws into failures
 * with a message, line and column. Both parse functions look for a NUL only after the reader has
 * succeeded; the strict one refuses a byte-order mark before parsing, and checks for repeated keys
 * and the top-level type after it. The remaining functions go the other way, from values to text,
 * and describe_unexpected builds its wording from them.
 */
#include "base/json_text.hpp"

#include <charconv>
#include <optional>
#include <set>

namespace talvo {

namespace {

JsonFailure failure_at(std::string_view text, std::size_t offset, std::string message) {
  // At the end of input the reader's position lies past the last byte, and the loop below would
  // follow it out of the view.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // count characters, not UTF-8 continuation bytes
    }
  }
  return JsonFailure{std::move(message), line, column};
}

JsonFailure failure_from(std::string_view text, const Json::parse_error& e) {
  const std::string what = e.what();
  const std::size_t byte = e.byte;  // 1-based position of the offending character
  // The kinds of failure are told apart by the library's wording, so a change there changes the
  // message chosen here. This test comes first because malformed text after a complete value can
  // match a later phrase as well.
  if (what.find("; expected end of input") != std::string::npos) {
    return failure_at(text, byte, "trailing characters");
  }
  // An unterminated string is reported as an invalid string at a position past the end; the byte
  // test catches it here, before the next check can claim it.
  if (byte > text.size() || what.find("unexpected end of input") != std::string::npos) {
    return failure_at(text, text.size(), "EOF while parsing a value");
  }
  if (what.find("ill-formed UTF-8") != std::string::npos || what.find("invalid string") != std::string::npos) {
    return failure_at(text, byte, "invalid unicode code point");
  }
  return failure_at(text, byte, "expected value");
}

// A number too large for a double, which the reader throws as out_of_range, not parse_error. It
// names the number but not where it stands: the failure points after its first appearance.
JsonFailure failure_from(std::string_view text, const Json::out_of_range& e) {
  const std::string what = e.what();
  const auto open = what.find('\'');
  const auto close = what.rfind('\'');
  std::size_t offset = text.size();
  // For "[1e999]" the quoted number is found at 1 and is 5 characters long, so the offset is 6.
  // Without a match the failure points at the end of the text.
  if (open != std::string::npos && close > open) {
    const auto at = text.find(std::string_view(what).substr(open + 1, close - open - 1));
    if (at != std::string_view::npos) offset = at + (close - open - 1);
  }
  return failure_at(text, offset, "number out of range");
}

// The reader takes a NUL byte between tokens for the end of its input and ignores what follows. A
// NUL inside a string is already refused, so after a successful read the first NUL is trailing text.
std::optional<JsonFailure> nul_after_value(std::string_view text) {
  const auto at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return failure_at(text, at + 1, "trailing characters");
}

// Records top-level keys while parsing so a repeated key can be refused.
class DuplicateKeyGuard {
 public:
  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      if (!seen_.insert(parsed.get<std::string>()).second) duplicate_ = true;
    }
    // Returning false would drop the element from the parsed value.
    return true;
  }
  bool duplicate() const { return duplicate_; }

 private:
  std::set<std::string> seen_;
  bool duplicate_ = false;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  try {
    Json value = Json::parse(text.begin(), text.end());
    if (auto trailing = nul_after_value(text)) return std::unexpected(AppError(std::move(*trailing)));
    return value;
  } catch (const Json::parse_error& e) {
    return std::unexpected(AppError(failure_from(text, e)));
  } catch (const Json::out_of_range& e) {
    return std::unexpected(AppError(failure_from(text, e)));
  }
}

Result<Json> parse_strict_object(std::string_view text) {
  // The reader skips a leading byte-order mark by itself, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(AppError(failure_at(text, 1, "expected value")));
  }
  // The reader takes the callback as a std::function, which may be copied; through the shared
  // pointer each copy reports to the one guard that is asked afterwards.
  auto guard = std::make_shared<DuplicateKeyGuard>();
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), [guard](int depth, Json::parse_event_t event, Json& parsed) {
      return (*guard)(depth, event, parsed);
    });
  } catch (const Json::parse_error& e) {
    return std::unexpected(AppError(failure_from(text, e)));
  } catch (const Json::out_of_range& e) {
    return std::unexpected(AppError(failure_from(text, e)));
  }
  if (auto trailing = nul_after_value(text)) return std::unexpected(AppError(std::move(*trailing)));
  // The guard does not note where the repeated key stood, so line and column are 0.
  if (guard->duplicate()) return std::unexpected(AppError(JsonFailure{"duplicate field", 0, 0}));
  if (!value.is_object()) {
    return std::unexpected(AppError(JsonFailure{"invalid type: " + describe_unexpected(value) + ", expected a map"}));
  }
  return value;
}

// -1 gives a single line without indentation, false leaves non-ASCII characters unescaped, and
// replace stands in for the default handler, which throws on invalid UTF-8.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, ec == std::errc() ? end : buf);
  // 5 becomes "5.0", while "1e+30", "inf" and "nan" contain one of these characters and stay as
  // they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // The reader stores non-negative integers as unsigned, so values above the signed 64-bit range
    // must be fetched as such to print correctly.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + to_json_text(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace talvo
