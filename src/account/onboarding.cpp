#include "account/onboarding.hpp"

#include "account/service_client.hpp"
#include "account/session_store.hpp"
#include "base/strict_json.hpp"
#include "state/app_state.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

std::string row_key(std::string_view user_id) { return std::string(kOnboardingKeyPrefix) + std::string(user_id); }

}  // namespace

std::string onboarding_to_json(const Onboarding& onboarding) {
  OrderedJson value = OrderedJson::object();
  value["done"] = onboarding.done;
  value["interests"] = onboarding.interests;
  return to_json_text(value);
}

Result<Onboarding> onboarding_from_json(const Json& value) {
  const auto bad = [](const char* why) { return std::unexpected(AppError(JsonFailure{why})); };
  if (!value.is_object()) return bad("onboarding must be an object");
  const auto done = value.find("done");
  if (done == value.end() || !done->is_boolean()) return bad("done must be a boolean");
  Onboarding onboarding{done->get<bool>(), {}};
  if (const auto interests = value.find("interests"); interests != value.end()) {
    if (!interests->is_array()) return bad("interests must be a list");
    for (const auto& interest : *interests) {
      if (!interest.is_string()) return bad("interests must be texts");
      onboarding.interests.push_back(interest.get<std::string>());
    }
  }
  return onboarding;
}

Result<Onboarding> onboarding_from_text(std::string_view text) {
  auto parsed = TRY(parse_json_no_duplicates(text));
  return onboarding_from_json(parsed);
}

Result<void> save_onboarding(AppState& state, std::string_view user_id, const Onboarding& onboarding) {
  const std::string key = row_key(user_id);
  const std::string value = onboarding_to_json(onboarding);
  auto lock = state.db.lock();
  return write_setting(lock.connection(), key, value);
}

Result<std::optional<Onboarding>> load_onboarding(AppState& state, std::string_view user_id) {
  Result<std::optional<std::string>> row;
  {
    auto lock = state.db.lock();
    row = read_setting(lock.connection(), row_key(user_id));
  }
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Onboarding>{};
  auto onboarding = onboarding_from_text(**row);
  if (!onboarding) return std::optional<Onboarding>{};
  return std::optional<Onboarding>(std::move(*onboarding));
}

Result<void> push_onboarding(AppState& state, const Session& session, const std::vector<std::string>& interests) {
  OrderedJson body = OrderedJson::object();
  body["onboarding"] = OrderedJson::object();
  body["onboarding"]["interests"] = interests;
  TRY(api_call(state, ServiceRequest{"PUT", "me", std::string_view(session.access_token), &body}));
  return {};
}

Result<std::optional<Onboarding>> fetch_me(AppState& state, const Session& session, ServiceMode mode) {
  if (mode == ServiceMode::Preview) return std::optional<Onboarding>{};
  auto reply = TRY(api_call(state, ServiceRequest{"GET", "me", std::string_view(session.access_token), nullptr}));
  if (!reply.is_object()) return std::optional<Onboarding>{};
  const auto member = reply.find("onboarding");
  if (member == reply.end()) return std::optional<Onboarding>{};
  auto onboarding = onboarding_from_json(*member);
  if (!onboarding) return std::optional<Onboarding>{};
  return std::optional<Onboarding>(std::move(*onboarding));
}

Result<void> complete_onboarding(AppState& state, const std::vector<std::string>& interests) {
  const ServiceMode mode = service_mode(state);
  auto session = TRY(fresh_session(state, mode));
  if (!session) return std::unexpected(AppError::msg(std::string(kSignInAgainText)));
  TRY(save_onboarding(state, session->user.id, Onboarding{true, interests}));
  // The device's record is what counts; the service catches up when the account state next reads it.
  if (mode == ServiceMode::Live) (void)push_onboarding(state, *session, interests);
  return {};
}

}  // namespace talvo
