#include "base/strict_json.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talvo {

namespace {

class DuplicateMemberGuard {
 public:
  explicit DuplicateMemberGuard(std::string_view repeatable_member) : repeatable_member_(repeatable_member) {}

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: {
        // Only the named member's own object, not an object nested inside it.
        const bool allowed = !repeatable_member_.empty() && pending_key_ == repeatable_member_ &&
                             (open_.empty() || !open_.back().repeats_allowed);
        open_.push_back({{}, allowed});
      }
        pending_key_.reset();
        break;
      case Json::parse_event_t::object_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_.empty() && !open_.back().repeats_allowed && !open_.back().keys.insert(key).second) duplicate_ = true;
        pending_key_ = std::move(key);
        break;
      }
      default:
        pending_key_.reset();
        break;
    }
    return true;
  }
  bool duplicate() const { return duplicate_; }

 private:
  struct OpenObject {
    std::set<std::string> keys;
    bool repeats_allowed = false;
  };
  std::string repeatable_member_;
  std::optional<std::string> pending_key_;
  std::vector<OpenObject> open_;
  bool duplicate_ = false;
};

}  // namespace

Result<Json> parse_json_no_duplicates(std::string_view text, std::string_view repeatable_member) {
  auto guard = std::make_shared<DuplicateMemberGuard>(repeatable_member);
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), [guard](int depth, Json::parse_event_t event, Json& parsed) {
      return (*guard)(depth, event, parsed);
    });
  } catch (const Json::parse_error& e) {
    // The reader's own message quotes the input, which may hold a secret.
    return std::unexpected(AppError(JsonFailure{"not one JSON value", 0, e.byte}));
  } catch (const Json::out_of_range&) {
    // A number too large for a double is reported as out_of_range, not as a parse error.
    return std::unexpected(AppError(JsonFailure{"not one JSON value"}));
  }
  if (guard->duplicate()) return std::unexpected(AppError(JsonFailure{"duplicate field"}));
  return value;
}

std::optional<std::uint64_t> json_uint(const Json& value, std::uint64_t max) {
  // Negative numbers read as signed and numbers with a fraction or exponent as floating point.
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto n = value.get<std::uint64_t>();
  if (n > max) return std::nullopt;
  return n;
}

std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace talvo
