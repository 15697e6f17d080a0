#pragma once
#include <string>
#include <string_view>

#include "account/session.hpp"
#include "base/app_error.hpp"

namespace talvo {

// White space (the Unicode White_Space property) removed at both ends.
std::string trim_white_space(std::string_view text);

// Trimmed, then mapped to lower case with the full Unicode mapping.
std::string normalize_email(std::string_view email);

// One "@", something before it, a domain holding a "." but not starting with one, no space.
bool is_valid_email(std::string_view email);

// The ASCII digits of a typed code, in their order.
std::string code_digits(std::string_view code);

// The local session of preview mode: tokens "preview", no expiry, an id derived from the address.
Session preview_session(std::string_view email);

struct PkcePair {
  std::string code_verifier;   // 64 hexadecimal digits: two random version 4 UUIDs
  std::string code_challenge;  // base64url SHA-256 of the verifier, without padding
};

// Fails only when the system's random source does.
Result<PkcePair> make_pkce_pair();
// The random `state` that ties a browser sign-in's callback to its own attempt: 32
// hexadecimal digits. Fails only when the system's random source does.
Result<std::string> make_sign_in_state();
std::string pkce_challenge(std::string_view verifier);

}  // namespace talvo
