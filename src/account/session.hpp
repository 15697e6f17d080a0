#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/json_text.hpp"

namespace talvo {

struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  bool operator==(const User&) const = default;
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // whole Unix seconds
  User user;
  bool operator==(const Session&) const = default;
};

// The session of a sign-in or token reply; an unusable expires_at becomes an hour from now.
Result<Session> parse_session_reply(const Json& reply);

// Reads a User; a refusal carries only a description nobody is shown.
Result<User> user_from_json(const Json& value);
// Appends the User object, every member written, absent ones as null.
void user_to_json(const User& user, std::string& out);
OrderedJson user_json(const User& user);

// The stored form of a session, and its strict reader.
std::string session_to_json(const Session& session);
Result<Session> session_from_json(std::string_view text);

}  // namespace talvo
