#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/service_client.hpp"
#include "account/service_mode.hpp"
#include "account/session.hpp"
#include "base/json_text.hpp"

namespace talvo {

struct AppState;

inline constexpr std::string_view kIncludedAgentLabel = "Included agent";

enum class BrainReason { DailyLimit, Unavailable, Offline };

// Whether the included agent can be used now: the answer of brain_status and the status
// kept in the user's cache row.
struct IncludedBrain {
  bool available = false;
  std::string label = std::string(kIncludedAgentLabel);
  std::optional<BrainReason> reason;
  std::optional<std::uint32_t> remaining;  // requests left today, when the service said so
  std::optional<std::string> resets_at;    // as the service wrote it
  bool operator==(const IncludedBrain&) const = default;
};

OrderedJson included_brain_json(const IncludedBrain& brain);
// The strict reader of the cached form: every member present and of its type.
std::optional<IncludedBrain> included_brain_from_json(const Json& value);

// Why one call to the included agent failed.
struct IncludedBrainFailure {
  enum class Kind { DailyLimit, Paused, Busy, TooLong, Offline, Other };
  Kind kind = Kind::Other;
  std::string message;                   // busy, too long and other
  std::optional<std::string> resets_at;  // daily limit
  std::uint64_t retry_after = 0;         // busy: seconds
  bool operator==(const IncludedBrainFailure&) const = default;

  std::string_view code() const;
  // The text the user is shown.
  std::string text() const;
};

// What a successful completion answers.
struct BrainAnswer {
  std::string text;   // exactly as the service sent it
  std::string label;  // the label this reply gives
};

using BrainCompletion = std::expected<BrainAnswer, IncludedBrainFailure>;
OrderedJson brain_completion_json(const BrainCompletion& completion);

// The value of the row "api:brain:" + user id.
struct BrainCacheEntry {
  IncludedBrain brain;
  std::int64_t until = 0;  // whole Unix seconds; the row is fresh while now < until
};
OrderedJson brain_cache_entry_json(const BrainCacheEntry& entry);

struct CachedBrain {
  IncludedBrain brain;
  bool fresh = false;
};

// One request to the service path "brain", signed with the session.
struct BrainRequest {
  std::string_view method = "GET";
  const OrderedJson* body = nullptr;
};

// Sends the request; after a 401 the session is refreshed once and the request sent again.
// Answers the reply body on a 2xx status, else the classified failure.
std::expected<Json, IncludedBrainFailure> send_brain_request(AppState& state, ServiceMode mode, const Session& session,
                                                             const BrainRequest& request);

// The failure a non-2xx reply stands for: by its `code`, else by the status.
IncludedBrainFailure classify_brain_failure(const ServiceReply& reply);

IncludedBrain brain_status_from_reply(const Json& reply, const std::optional<std::string>& fallback_label);
std::optional<IncludedBrain> brain_status_from_error(const IncludedBrainFailure& failure,
                                                     const std::optional<std::string>& cached_label);

std::string brain_cache_key(std::string_view user_id);
// The user's row at any age; an unreadable row counts as absent.
std::optional<CachedBrain> read_brain_cache(AppState& state, std::string_view user_id);
// Writes the row valid for lifetime_secs, or, for a daily limit, until the allowance resets.
// Never fails: a database failure is dropped.
void write_brain_cache(AppState& state, std::string_view user_id, const IncludedBrain& brain,
                       std::int64_t lifetime_secs);
// The `until` write_brain_cache stores at `now`.
std::int64_t brain_cache_until(const IncludedBrain& brain, std::int64_t lifetime_secs, std::int64_t now);

// Unix seconds of an RFC 3339 date-time (the fraction dropped), or nothing.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

OrderedJson json_string_list(const std::vector<std::string>& texts);

// The commands' work.
BrainCompletion brain_complete(AppState& state, const std::string& system, const std::string& prompt,
                               const std::vector<std::string>& images);
IncludedBrain brain_status(AppState& state);

}  // namespace talvo
