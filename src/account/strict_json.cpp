#include "account/strict_json.hpp"

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace talvo {

namespace {

class DuplicateMemberGuard {
 public:
  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_.empty() && !open_.back().insert(parsed.get<std::string>()).second) duplicate_ = true;
        break;
      default:
        break;
    }
    return true;
  }
  bool duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> open_;
  bool duplicate_ = false;
};

}  // namespace

Result<Json> parse_json_no_duplicates(std::string_view text) {
  auto guard = std::make_shared<DuplicateMemberGuard>();
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(),
                        [guard](int depth, Json::parse_event_t event, Json& parsed) { return (*guard)(depth, event, parsed); });
  } catch (const Json::parse_error& e) {
    // The reader's own message quotes the input, which may hold a secret.
    return std::unexpected(AppError(JsonFailure{"not one JSON value", 0, e.byte}));
  }
  if (guard->duplicate()) return std::unexpected(AppError(JsonFailure{"duplicate field"}));
  return value;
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
