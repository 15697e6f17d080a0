#include "account/service_client.hpp"

#include <charconv>

#include "state/app_state.hpp"
#include "account/service_base.hpp"
#include "base/hex_text.hpp"

namespace talvo {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool is_path_char(unsigned char c) {
  if (is_unreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

// Checks the characters of a path or query part; '%' must start a well-formed escape.
bool valid_chars(std::string_view text, bool query) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_path_char(c) && !(query && (c == '/' || c == '?'))) {
      return false;
    }
  }
  return true;
}

bool is_dot_segment(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() &&
        (segment.substr(i + 1, 2) == "2e" || segment.substr(i + 1, 2) == "2E")) {
      decoded += '.';
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded == "." || decoded == "..";
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

AppError unreachable() { return AppError::msg(std::string(kUnreachableText)); }

}  // namespace

bool is_valid_service_path(std::string_view path) {
  const auto question = path.find('?');
  const std::string_view route = path.substr(0, question);
  if (question != std::string_view::npos && !valid_chars(path.substr(question + 1), true)) return false;
  if (route.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto slash = route.find('/', start);
    const std::string_view segment = route.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || !valid_chars(segment, false) || is_dot_segment(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string path_segment(std::string_view value) { return percent_encode(value); }

std::string service_path(std::initializer_list<std::string_view> segments) {
  std::string out;
  for (const auto segment : segments) {
    if (!out.empty()) out += '/';
    out += path_segment(segment);
  }
  return out;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  std::string_view digits = trim_blank(value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seconds;
}

bool is_unreachable(const AppError& error) {
  return error.kind() == AppError::Kind::Msg && error.display_text() == kUnreachableText;
}

Result<ServiceReply> api_request(const AppState& state, const ServiceRequest& request) {
  if (!state.http_client || state.api_base.empty() || !is_valid_service_path(request.path)) {
    return std::unexpected(unreachable());
  }
  HttpRequest http;
  http.method = std::string(request.method);
  http.url = state.api_base + "/api/" + std::string(request.path);
  if (request.token) {
    // The token goes only to a service address that keeps it private: https, or this machine.
    if (!is_acceptable_service_address(state.api_base) || !is_valid_header_value(*request.token)) {
      return std::unexpected(unreachable());
    }
    http.headers.emplace_back("Authorization", "Bearer " + std::string(*request.token));
  }
  if (request.body) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = to_json_text(*request.body);
  } else if (http.method != "GET") {
    // Without a body the client would otherwise label the empty request as a form.
    http.headers.emplace_back("Content-Type", "");
  }
  auto response = state.http_client->send(http);
  if (!response) return std::unexpected(unreachable());
  ServiceReply reply;
  reply.status = static_cast<std::uint16_t>(response->status);
  if (auto retry = response->header("retry-after")) reply.retry_after = parse_retry_after(*retry);
  // A body cut short is no JSON, whatever its first half looks like.
  reply.body = response->body_cut ? Json(nullptr) : Json::parse(response->body, nullptr, false);
  if (reply.body.is_discarded()) reply.body = nullptr;
  reply.text = std::move(response->body);
  return reply;
}

Result<Json> api_call(const AppState& state, const ServiceRequest& request) {
  auto reply = TRY(api_request(state, request));
  if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);
  std::string text(kRequestFailedText);
  if (reply.body.is_object()) {
    const auto error = reply.body.find("error");
    if (error != reply.body.end() && error->is_string()) text = error->get<std::string>();
  }
  if (reply.status == 401) text = "unauthorized: " + text;
  return std::unexpected(AppError::msg(std::move(text)));
}

void write_reply_status(std::string& out, std::uint16_t status, bool first_member) {
  if (!first_member) out += ',';
  out += "\"status\":";
  out += std::to_string(status);
}

}  // namespace talvo
