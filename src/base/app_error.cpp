#include "base/app_error.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/hex_text.hpp"

namespace talvo {

namespace {

// SQLite's primary result code for a full disk; the store owns SQLite, this folder does not.
constexpr int kSqliteFull = 13;

std::string escape_reason(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      append_hex(out, &c, 1);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> standard_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string HttpFailure::text() const {
  std::string out;
  switch (kind) {
    case Kind::Builder:
      out = "builder error";
      break;
    case Kind::Request:
      out = "error sending request";
      break;
    case Kind::Redirect:
      out = "error following redirect";
      break;
    case Kind::Body:
      out = "request or response body error";
      break;
    case Kind::Decode:
      out = "error decoding response body";
      break;
    case Kind::Upgrade:
      out = "error upgrading connection";
      break;
    case Kind::Status: {
      out = status >= 400 && status <= 499 ? "HTTP status client error (" : "HTTP status server error (";
      out += std::to_string(status);
      out += ' ';
      const auto standard = standard_reason_phrase(status);
      if (!reason.empty() && (!standard || reason != *standard)) {
        out += escape_reason(reason);
      } else {
        out += standard.value_or("<unknown status code>");
      }
      out += ')';
      break;
    }
  }
  if (url) out += " for url (" + *url + ")";
  return out;
}

std::string DbFailure::text() const { return message; }

IoFailure IoFailure::from_errno(int err) { return IoFailure{err, std::strerror(err)}; }

IoFailure IoFailure::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return IoFailure{0, ec.message()};
}

std::string IoFailure::text() const {
  if (os_code != 0) return message + " (os error " + std::to_string(os_code) + ")";
  return message;
}

std::string JsonFailure::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string AppError::display_text() const {
  struct Visitor {
    std::string operator()(const Sentence& sentence) const { return sentence.text; }
    std::string operator()(const HttpFailure& f) const { return "http error: " + f.text(); }
    std::string operator()(const DbFailure& f) const { return "database error: " + f.text(); }
    std::string operator()(const IoFailure& f) const { return "io error: " + f.text(); }
    std::string operator()(const JsonFailure& f) const { return "json error: " + f.text(); }
    std::string operator()(const KeychainFailure& f) const { return "keychain error: " + f.text(); }
  };
  return std::visit(Visitor{}, payload_);
}

std::string AppError::code() const {
  struct Visitor {
    std::string operator()(const Sentence& sentence) const { return sentence.code; }
    std::string operator()(const HttpFailure&) const { return "http"; }
    std::string operator()(const DbFailure& f) const {
      if (f.written_by_newer_version) return "written_by_newer_version";
      return (f.code & 0xff) == kSqliteFull ? "disk_full" : "database";
    }
    std::string operator()(const IoFailure& f) const { return f.os_code == ENOSPC ? "disk_full" : "io"; }
    std::string operator()(const JsonFailure&) const { return "json"; }
    std::string operator()(const KeychainFailure& f) const {
      switch (f.reason) {
        case KeychainFailure::Reason::Unreachable:
          return "keyring_unavailable";
        case KeychainFailure::Reason::Locked:
          return "keyring_locked";
        case KeychainFailure::Reason::Store:
          break;
      }
      return "keychain";
    }
  };
  return std::visit(Visitor{}, payload_);
}

std::string error_to_text(AppError error) {
  const AppError consumed = std::move(error);
  return nlohmann::json(consumed.display_text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace talvo
