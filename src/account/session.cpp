#include "account/session.hpp"

#include "base/clock.hpp"
#include "base/strict_json.hpp"

namespace talvo {

namespace {

constexpr std::int64_t kDefaultLifetimeSecs = 3600;

AppError refused(std::string what) { return AppError(JsonFailure{std::move(what)}); }

Result<std::string> required_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::unexpected(refused(std::string("bad or missing ") + key));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(refused(std::string("bad ") + key));
  return std::optional<std::string>(it->get<std::string>());
}

OrderedJson optional_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

Result<User> user_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(refused("a user must be an object"));
  User user;
  auto id = TRY(required_text(value, "id"));
  auto email = TRY(required_text(value, "email"));
  auto name = TRY(optional_text(value, "name"));
  auto avatar = TRY(optional_text(value, "avatar_url"));
  return User{std::move(id), std::move(email), std::move(name), std::move(avatar)};
}

OrderedJson user_json(const User& user) {
  OrderedJson out = OrderedJson::object();
  out["id"] = user.id;
  out["email"] = user.email;
  out["name"] = optional_json(user.name);
  out["avatar_url"] = optional_json(user.avatar_url);
  return out;
}

void user_to_json(const User& user, std::string& out) { out += to_json_text(user_json(user)); }

Result<Session> parse_session_reply(const Json& reply) {
  const std::int64_t now = unix_now();
  const bool object = reply.is_object();
  const Json no_member;
  const Json& user_value = object && reply.contains("user") ? reply.at("user") : no_member;
  auto user = user_from_json(user_value);
  if (!user) return std::unexpected(AppError::msg("Sign-in returned no account."));
  auto access = required_text(reply, "access_token");
  if (!object || !access) return std::unexpected(AppError::msg("Sign-in returned no access token."));
  auto refresh = required_text(reply, "refresh_token");
  if (!refresh) return std::unexpected(AppError::msg("Sign-in returned no refresh token."));
  std::optional<std::int64_t> expires_at;
  if (const auto it = reply.find("expires_at"); it != reply.end()) expires_at = json_int64(*it);
  // Saturating, so a clock far in the future cannot wrap the default around.
  const std::int64_t fallback = now > INT64_MAX - kDefaultLifetimeSecs ? INT64_MAX : now + kDefaultLifetimeSecs;
  return Session{std::move(*access), std::move(*refresh), expires_at.value_or(fallback), std::move(*user)};
}

std::string session_to_json(const Session& session) {
  OrderedJson out = OrderedJson::object();
  out["access_token"] = session.access_token;
  out["refresh_token"] = session.refresh_token;
  out["expires_at"] = session.expires_at;
  out["user"] = user_json(session.user);
  return to_json_text(out);
}

Result<Session> session_from_json(std::string_view text) {
  const Json value = TRY(parse_json_no_duplicates(text));
  if (!value.is_object()) return std::unexpected(refused("a session must be an object"));
  auto access = TRY(required_text(value, "access_token"));
  auto refresh = TRY(required_text(value, "refresh_token"));
  const auto expires = value.find("expires_at");
  const auto expires_at = expires == value.end() ? std::nullopt : json_int64(*expires);
  if (!expires_at) return std::unexpected(refused("bad or missing expires_at"));
  const auto user_it = value.find("user");
  if (user_it == value.end()) return std::unexpected(refused("missing user"));
  auto user = TRY(user_from_json(*user_it));
  return Session{std::move(access), std::move(refresh), *expires_at, std::move(user)};
}

}  // namespace talvo
