#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace talvo {

// The failure of an HTTP request, kept whole so its text can be made on display.
struct HttpFailure {
  enum class Kind { Builder, Request, Redirect, Body, Decode, Upgrade, Status };
  Kind kind = Kind::Request;
  int status = 0;      // for Kind::Status
  std::string reason;  // the server's own reason phrase, if it sent one
  std::optional<std::string> url;
  std::string detail;  // the transport's own words, kept for diagnosis
  std::string text() const;
};

// A failure of the SQLite layer: either SQLite's own report or one of the layer's checks.
struct DbFailure {
  int code = 0;                           // extended result code; 0 for the layer's own checks
  std::string message;                    // SQLite's message, or the check's sentence
  bool written_by_newer_version = false;  // the file's schema is newer than this program knows
  std::string text() const;
};

// A failure of a file, folder or socket operation.
struct IoFailure {
  int os_code = 0;      // errno; 0 when the failure has no system code
  std::string message;  // the kind's description, or the operation's message
  std::string text() const;
  static IoFailure from_errno(int err);
  static IoFailure from_error_code(const std::error_code& ec);
};

// A JSON reading or writing failure; line 0 means no position in the input.
struct JsonFailure {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string text() const;
};

// A failure of the credential vault, carried as its finished text.
struct KeychainFailure {
  enum class Reason { Store, Unreachable, Locked };
  std::string message;
  Reason reason = Reason::Store;
  std::string text() const { return message; }
};

// A sentence for the person, with the code the page may act on.
struct Sentence {
  std::string text;
  std::string code;
};

// The one error type of the native host. Errors are values: every operation that can fail
// returns Result<T>, and a command's failure reaches the page only as display_text().
class AppError {
 public:
  enum class Kind { Msg, Http, Db, Io, Json, Keychain };

  static AppError msg(std::string sentence, std::string code = "message") {
    return AppError(Payload(Sentence{std::move(sentence), std::move(code)}));
  }
  AppError(HttpFailure f) : payload_(std::move(f)) {}
  AppError(DbFailure f) : payload_(std::move(f)) {}
  AppError(IoFailure f) : payload_(std::move(f)) {}
  AppError(JsonFailure f) : payload_(std::move(f)) {}
  AppError(KeychainFailure f) : payload_(std::move(f)) {}

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  std::string display_text() const;
  // A stable name of what failed, for the page to act on without reading the text: a sentence's
  // own code ("message" unless given), the kind ("http", "database", "io", "json", "keychain"),
  // or "disk_full", "written_by_newer_version", "keyring_unavailable" or "keyring_locked" where
  // those apply. The page lists the same codes (web/bridge/hostErrorCodes.ts; a test holds the
  // two lists together), so a new code is written as a literal and added there too.
  std::string code() const;

  // The wrapped failure, when this is not a Msg.
  template <class Failure>
  const Failure* cause() const {
    return std::get_if<Failure>(&payload_);
  }

 private:
  using Payload = std::variant<Sentence, HttpFailure, DbFailure, IoFailure, JsonFailure, KeychainFailure>;
  explicit AppError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

template <class T>
using Result = std::expected<T, AppError>;

// The value of a Result (or any std::expected), or a return of its error from the enclosing
// function, whose own result type must take that error. Uses a GNU statement expression, which
// GCC and Clang accept.
// The Result is bound by reference, so a named one is neither copied nor moved from (its error is
// copied out); each use names its own variable, so TRY(TRY(...)) nests without shadowing.
#define TALVO_TRY_JOIN_(a, b) a##b
#define TALVO_TRY_NAME_(n) TALVO_TRY_JOIN_(talvo_try_result_, n)
#define TALVO_TRY_(expression, result)                                                   \
  ({                                                                                     \
    auto&& result = (expression);                                                        \
    if (!result) return std::unexpected(std::forward<decltype(result)>(result).error()); \
    std::forward<decltype(result)>(result).value();                                      \
  })
#define TRY(expression) TALVO_TRY_(expression, TALVO_TRY_NAME_(__COUNTER__))

// Consumes the error and answers its display text as a JSON string value.
std::string error_to_text(AppError error);

// Standard reason phrase of an HTTP status code, or nullopt when it has none.
std::optional<std::string> standard_reason_phrase(int status);

}  // namespace talvo
