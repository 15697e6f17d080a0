#include "agent/included_brain.hpp"

#include <chrono>
#include <limits>

#include "base/clock.hpp"
#include "account/session_store.hpp"
#include "account/sign_in_rules.hpp"
#include "state/app_state.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

constexpr std::string_view kServicePath = "brain";
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kAvailableLifetime = 60;
constexpr std::int64_t kRestrictedLifetime = 300;
constexpr std::uint64_t kDefaultRetrySecs = 3;

constexpr std::string_view kDailyLimitText = "Today's included agent requests are used up.";
constexpr std::string_view kPausedText = "The included agent is paused right now.";
constexpr std::string_view kOfflineText = "The included agent needs Talvo's servers.";
constexpr std::string_view kNoAnswerText = "The included agent didn't answer.";
constexpr std::string_view kEmptyAnswerText = "The included agent returned an empty answer.";

using Kind = IncludedBrainFailure::Kind;

IncludedBrainFailure failure(Kind kind, std::string message = {}) {
  IncludedBrainFailure f;
  f.kind = kind;
  f.message = std::move(message);
  return f;
}

std::string_view reason_name(BrainReason reason) {
  switch (reason) {
    case BrainReason::DailyLimit:
      return "daily_limit";
    case BrainReason::Unavailable:
      return "unavailable";
    case BrainReason::Offline:
      return "offline";
  }
  return "unavailable";
}

std::optional<BrainReason> reason_from_name(std::string_view name) {
  for (auto reason : {BrainReason::DailyLimit, BrainReason::Unavailable, BrainReason::Offline}) {
    if (reason_name(reason) == name) return reason;
  }
  return std::nullopt;
}

// A member of the listed JSON type, or nothing (absent, or of another type).
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON whole number from 0 up; fractions and negative numbers are no count.
std::optional<std::uint64_t> count_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

IncludedBrain restricted(BrainReason reason, std::string label) {
  IncludedBrain brain;
  brain.available = false;
  brain.label = std::move(label);
  brain.reason = reason;
  return brain;
}

std::int64_t next_utc_midnight(std::int64_t now) {
  std::int64_t into_day = now % kSecondsPerDay;
  if (into_day < 0) into_day += kSecondsPerDay;
  return now - into_day + kSecondsPerDay;
}

bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// A row's label counts only when it says more than the default, whatever the row's age.
std::optional<std::string> row_label(const std::optional<CachedBrain>& cached) {
  if (!cached || cached->brain.label == kIncludedAgentLabel) return std::nullopt;
  return cached->brain.label;
}

std::int64_t lifetime_of(const IncludedBrain& brain) { return brain.reason ? kRestrictedLifetime : kAvailableLifetime; }

}  // namespace

OrderedJson included_brain_json(const IncludedBrain& brain) {
  OrderedJson out = OrderedJson::object();
  out["available"] = brain.available;
  out["label"] = brain.label;
  out["reason"] = brain.reason ? OrderedJson(std::string(reason_name(*brain.reason))) : OrderedJson(nullptr);
  out["remaining"] = brain.remaining ? OrderedJson(*brain.remaining) : OrderedJson(nullptr);
  out["resets_at"] = brain.resets_at ? OrderedJson(*brain.resets_at) : OrderedJson(nullptr);
  return out;
}

std::optional<IncludedBrain> included_brain_from_json(const Json& value) {
  const Json* available = member(value, "available");
  const Json* label = member(value, "label");
  const Json* reason = member(value, "reason");
  const Json* remaining = member(value, "remaining");
  const Json* resets_at = member(value, "resets_at");
  if (!available || !label || !reason || !remaining || !resets_at) return std::nullopt;
  if (!available->is_boolean() || !label->is_string()) return std::nullopt;
  IncludedBrain brain;
  brain.available = available->get<bool>();
  brain.label = label->get<std::string>();
  if (!reason->is_null()) {
    if (!reason->is_string()) return std::nullopt;
    brain.reason = reason_from_name(reason->get<std::string>());
    if (!brain.reason) return std::nullopt;
  }
  if (!remaining->is_null()) {
    auto count = count_value(*remaining);
    if (!count || *count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    brain.remaining = static_cast<std::uint32_t>(*count);
  }
  if (!resets_at->is_null()) {
    if (!resets_at->is_string()) return std::nullopt;
    brain.resets_at = resets_at->get<std::string>();
  }
  return brain;
}

std::string_view IncludedBrainFailure::code() const {
  switch (kind) {
    case Kind::DailyLimit:
      return "daily_limit";
    case Kind::Paused:
      return "unavailable";
    case Kind::Busy:
      return "busy";
    case Kind::TooLong:
      return "too_long";
    case Kind::Offline:
      return "unavailable";
    case Kind::Other:
      return "other";
  }
  return "other";
}

std::string IncludedBrainFailure::text() const {
  switch (kind) {
    case Kind::DailyLimit:
      return std::string(kDailyLimitText);
    case Kind::Paused:
      return std::string(kPausedText);
    case Kind::Offline:
      return std::string(kOfflineText);
    case Kind::Busy:
    case Kind::TooLong:
    case Kind::Other:
      return message;
  }
  return message;
}

OrderedJson brain_completion_json(const BrainCompletion& completion) {
  OrderedJson out = OrderedJson::object();
  if (completion) {
    out["ok"] = true;
    out["text"] = completion->text;
    out["label"] = completion->label;
    return out;
  }
  const IncludedBrainFailure& f = completion.error();
  out["ok"] = false;
  out["code"] = std::string(f.code());
  out["error"] = f.text();
  out["resetsAt"] = f.kind == Kind::DailyLimit && f.resets_at ? OrderedJson(*f.resets_at) : OrderedJson(nullptr);
  out["retryAfter"] = f.kind == Kind::Busy ? OrderedJson(f.retry_after) : OrderedJson(nullptr);
  return out;
}

IncludedBrainFailure classify_brain_failure(const ServiceReply& reply) {
  std::string message = string_member(reply.body, "error").value_or(std::string(kNoAnswerText));
  const std::uint64_t retry = reply.retry_after.value_or(kDefaultRetrySecs);
  if (auto code = string_member(reply.body, "code")) {
    if (*code == "busy") {
      auto f = failure(Kind::Busy, std::move(message));
      f.retry_after = retry;
      return f;
    }
    if (*code == "too_long") return failure(Kind::TooLong, std::move(message));
    if (*code == "daily_limit") {
      auto f = failure(Kind::DailyLimit);
      f.resets_at = string_member(reply.body, "resets_at");
      return f;
    }
    if (*code == "unavailable") return failure(Kind::Paused);
    return failure(Kind::Other, std::move(message));
  }
  switch (reply.status) {
    case 413:
      return failure(Kind::TooLong, std::move(message));
    case 429: {
      auto f = failure(Kind::Busy, std::move(message));
      f.retry_after = retry;
      return f;
    }
    case 503:
      return failure(Kind::Paused);
    default:
      return failure(Kind::Other, std::move(message));
  }
}

std::expected<Json, IncludedBrainFailure> send_brain_request(AppState& state, ServiceMode mode, const Session& session,
                                                             const BrainRequest& request) {
  auto send = [&](const Session& signed_in) {
    return api_request(
        state, ServiceRequest{request.method, kServicePath, std::string_view(signed_in.access_token), request.body});
  };
  auto reply = send(session);
  if (!reply) return std::unexpected(failure(Kind::Other, reply.error().display_text()));
  if (reply->status == 401) {
    auto renewed = refresh_session(state, session, mode);
    if (!renewed) return std::unexpected(failure(Kind::Other, renewed.error().display_text()));
    if (!*renewed) return std::unexpected(failure(Kind::Other, std::string(kSignInAgainText)));
    reply = send(**renewed);
    if (!reply) return std::unexpected(failure(Kind::Other, reply.error().display_text()));
  }
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  return std::unexpected(classify_brain_failure(*reply));
}

IncludedBrain brain_status_from_reply(const Json& reply, const std::optional<std::string>& fallback_label) {
  IncludedBrain brain;
  if (const Json* remaining = member(reply, "remaining")) {
    if (auto count = count_value(*remaining)) {
      brain.remaining =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  const Json* available = member(reply, "available");
  if (brain.remaining == 0u) {
    brain.reason = BrainReason::DailyLimit;
  } else if (available && available->is_boolean() && !available->get<bool>()) {
    brain.reason = BrainReason::Unavailable;
  }
  brain.available = !brain.reason;
  auto label = string_member(reply, "label");
  if (label && !label->empty()) {
    brain.label = std::move(*label);
  } else if (fallback_label) {
    brain.label = *fallback_label;
  }
  auto resets_at = string_member(reply, "resets_at");
  if (resets_at && !resets_at->empty()) brain.resets_at = std::move(*resets_at);
  return brain;
}

std::optional<IncludedBrain> brain_status_from_error(const IncludedBrainFailure& failure,
                                                     const std::optional<std::string>& cached_label) {
  std::string label = cached_label.value_or(std::string(kIncludedAgentLabel));
  if (failure.kind == Kind::DailyLimit) {
    IncludedBrain brain = restricted(BrainReason::DailyLimit, std::move(label));
    brain.remaining = 0;
    brain.resets_at = failure.resets_at;
    return brain;
  }
  if (failure.kind == Kind::Paused) return restricted(BrainReason::Unavailable, std::move(label));
  return std::nullopt;
}

std::string brain_cache_key(std::string_view user_id) { return "api:brain:" + std::string(user_id); }

std::optional<CachedBrain> read_brain_cache(AppState& state, std::string_view user_id) {
  auto row = cache_get_locked(state.db, brain_cache_key(user_id), std::numeric_limits<std::int64_t>::max());
  if (!row) return std::nullopt;
  const Json value = Json::parse(row->value, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const Json* stored = member(value, "brain");
  if (!stored) return std::nullopt;
  auto brain = included_brain_from_json(*stored);
  if (!brain) return std::nullopt;
  bool fresh = false;
  if (const Json* until = member(value, "until")) {
    const std::int64_t now = unix_now();
    if (until->is_number_unsigned()) {
      fresh = now < 0 || static_cast<std::uint64_t>(now) < until->get<std::uint64_t>();
    } else if (until->is_number_integer()) {
      fresh = now < until->get<std::int64_t>();
    }
  }
  return CachedBrain{std::move(*brain), fresh};
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DD, then T, t or a blank, hh:mm:ss, an optional fraction, then Z, z or ±hh:mm.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.size() < 20 || !read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int offset_hours = 0, offset_minutes = 0;
    if (!read_digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !read_digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    offset = (offset_hours * 3600 + offset_minutes * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
}

std::int64_t brain_cache_until(const IncludedBrain& brain, std::int64_t lifetime_secs, std::int64_t now) {
  if (brain.reason != BrainReason::DailyLimit) return now + lifetime_secs;
  if (brain.resets_at) {
    if (auto resets = parse_rfc3339(*brain.resets_at); resets && now < *resets && *resets <= now + kSecondsPerDay) {
      return *resets;
    }
  }
  return next_utc_midnight(now);
}

OrderedJson brain_cache_entry_json(const BrainCacheEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["brain"] = included_brain_json(entry.brain);
  out["until"] = entry.until;
  return out;
}

void write_brain_cache(AppState& state, std::string_view user_id, const IncludedBrain& brain,
                       std::int64_t lifetime_secs) {
  const BrainCacheEntry entry{brain, brain_cache_until(brain, lifetime_secs, unix_now())};
  cache_put_locked(state.db, brain_cache_key(user_id), to_json_text(brain_cache_entry_json(entry)));
}

OrderedJson json_string_list(const std::vector<std::string>& texts) {
  OrderedJson list = OrderedJson::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

BrainCompletion brain_complete(AppState& state, const std::string& system, const std::string& prompt,
                               const std::vector<std::string>& images) {
  const ServiceMode mode = service_mode(state);
  if (mode != ServiceMode::Live) return std::unexpected(failure(Kind::Offline));
  auto session = fresh_session(state, mode);
  if (!session) return std::unexpected(failure(Kind::Other, session.error().display_text()));
  if (!*session) return std::unexpected(failure(Kind::Other, std::string(kSignInAgainText)));
  const std::string& user_id = (*session)->user.id;
  const auto label = row_label(read_brain_cache(state, user_id));

  OrderedJson body = OrderedJson::object();
  body["system"] = system;
  body["prompt"] = prompt;
  if (!images.empty()) body["images"] = json_string_list(images);
  auto reply = send_brain_request(state, mode, **session, BrainRequest{"POST", &body});
  if (!reply) {
    if (auto status = brain_status_from_error(reply.error(), label)) {
      write_brain_cache(state, user_id, *status, kRestrictedLifetime);
    }
    return std::unexpected(std::move(reply.error()));
  }

  IncludedBrain status = brain_status_from_reply(*reply, std::nullopt);
  std::string reply_label = status.label;
  // A name the user already saw stays in the row until a status request brings another.
  if (label) status.label = *label;
  write_brain_cache(state, user_id, status, lifetime_of(status));

  std::string text = string_member(*reply, "text").value_or(std::string());
  if (trim_white_space(text).empty()) return std::unexpected(failure(Kind::Other, std::string(kEmptyAnswerText)));
  return BrainAnswer{std::move(text), std::move(reply_label)};
}

IncludedBrain brain_status(AppState& state) {
  const ServiceMode mode = service_mode(state);
  if (mode != ServiceMode::Live) return restricted(BrainReason::Offline, std::string(kIncludedAgentLabel));
  auto session = fresh_session(state, mode);
  if (!session || !*session) return restricted(BrainReason::Unavailable, std::string(kIncludedAgentLabel));
  const std::string& user_id = (*session)->user.id;

  auto cached = read_brain_cache(state, user_id);
  if (cached && cached->fresh) return cached->brain;
  const auto label = row_label(cached);

  auto reply = send_brain_request(state, mode, **session, BrainRequest{"GET", nullptr});
  IncludedBrain status;
  std::int64_t lifetime = kAvailableLifetime;
  if (!reply) {
    if (auto derived = brain_status_from_error(reply.error(), label)) {
      status = std::move(*derived);
      lifetime = kRestrictedLifetime;
    } else {
      status = restricted(BrainReason::Unavailable, label.value_or(std::string(kIncludedAgentLabel)));
    }
  } else {
    status = brain_status_from_reply(*reply, label);
    lifetime = lifetime_of(status);
  }
  write_brain_cache(state, user_id, status, lifetime);
  return status;
}

}  // namespace talvo
