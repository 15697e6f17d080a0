#pragma once
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/app_error.hpp"
#include "base/json_text.hpp"

namespace talvo {

struct AppState;

// Request headers the page attached to a call; names are lower-case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A raw body that is still arriving: the command reads it in pieces, so no copy of the whole
// body is ever held. Read by one thread at a time.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The body's length, when the sender announced it.
  virtual std::optional<std::uint64_t> length() const = 0;
  // Up to buffer.size() bytes; 0 once the whole body has been read. Fails when the body ends
  // early or its sender goes away.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Raw body of a call that carries bytes instead of named arguments: held whole in `bytes`,
// or, for the commands that take large bodies, read from `stream` while the command runs.
struct RawBody {
  std::string bytes;
  std::shared_ptr<BodyStream> stream = nullptr;
};

// One call of a named command, as a transport delivers it.
struct CommandCall {
  std::string name;
  std::variant<Json, RawBody> payload = Json::object();
  Headers headers;
  // The JSON text the payload was read from; empty when the call was built in process.
  std::string payload_text;

  std::optional<std::string> header(std::string_view lower_case_name) const;
  // A member of the JSON payload with the members of objects inside it in the order the page
  // wrote them (the decoded payload keeps no order); JSON null when absent.
  OrderedJson ordered_member(std::string_view key) const;
};

// An open file answered as raw bytes: the transport sends it from the file in pieces instead
// of holding it in memory. Closed when the last holder lets go.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;    // bytes sent
  std::uint64_t offset = 0;  // where in the file they start (a byte range)

  FileBody(int descriptor, std::uint64_t length, std::uint64_t start = 0)
      : fd(descriptor), size(length), offset(start) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
};

// The one answer a call receives.
struct CommandAnswer {
  enum class Kind { Json, Bytes, Rejected };
  Kind kind = Kind::Json;
  std::string body;                          // JSON text, raw bytes, or the rejection text
  std::shared_ptr<FileBody> file = nullptr;  // for Bytes: the bytes are this file's instead of `body`
  std::string code = {};                     // for Rejected: the rejection's stable code (Rejection::code)
};

// The response header that carries a rejection's code on both transports.
inline constexpr std::string_view kRejectionCodeHeader = "X-Talvo-Error-Code";

using Responder = std::function<void(CommandAnswer)>;

// What a command answers when it succeeds.
struct Reply {
  bool is_bytes = false;
  std::string body;
  std::shared_ptr<FileBody> file = nullptr;

  static Reply json(const OrderedJson& value) { return Reply{false, to_json_text(value)}; }
  static Reply json(const Json& value) { return Reply{false, to_json_text(value)}; }
  // JSON text a record writer already produced.
  static Reply json_text(std::string text) { return Reply{false, std::move(text)}; }
  static Reply null() { return Reply{false, "null"}; }
  static Reply bytes(std::string raw) { return Reply{true, std::move(raw)}; }
  static Reply file_bytes(std::shared_ptr<FileBody> file) { return Reply{true, {}, std::move(file)}; }
};

// A call refused with a text: a member failure or the display text of a handler's AppError.
// The code crosses to the page beside the text, so the page never has to read the wording.
struct Rejection {
  std::string text;
  std::string code = "rejected";
};

using Outcome = std::expected<Reply, Rejection>;

inline std::unexpected<Rejection> reject(const AppError& error) {
  return std::unexpected(Rejection{error.display_text(), error.code()});
}

// Reads a record member (Node, Message) into a value; the error is the reader's message.
using RecordReader = std::expected<std::any, std::string> (*)(const Json&);

// Count is an Integer that may not be negative.
enum class MemberKind { Text, OptionalText, Integer, Count, TextList, OptionalTextList, OptionalJson, Record };

struct MemberSpec {
  std::string_view key;  // camelCase argument key
  MemberKind kind;
  RecordReader reader = nullptr;  // for MemberKind::Record
};

// The decoded members of one call, found by key. Decoding has already succeeded when a
// handler sees them, so the accessors answer values directly.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::optional<std::string>, std::int64_t,
                             std::vector<std::string>, std::optional<std::vector<std::string>>, Json, std::any>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  const std::string& text(std::string_view key) const { return std::get<std::string>(find(key)); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return std::get<std::optional<std::string>>(find(key));
  }
  std::int64_t integer(std::string_view key) const { return std::get<std::int64_t>(find(key)); }
  const std::vector<std::string>& text_list(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key));
  }
  const std::optional<std::vector<std::string>>& optional_text_list(std::string_view key) const {
    return std::get<std::optional<std::vector<std::string>>>(find(key));
  }
  // An absent optional JSON value is JSON null.
  const Json& json(std::string_view key) const { return std::get<Json>(find(key)); }
  template <class Record>
  const Record& record(std::string_view key) const {
    return std::any_cast<const Record&>(std::get<std::any>(find(key)));
  }

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// What a handler receives: the shared state (null for commands that do not take it),
// the decoded members, and the call itself for the raw-body commands.
struct CommandContext {
  AppState* state;
  const Args& args;
  const CommandCall& call;
};

using Handler = Outcome (*)(CommandContext&);

enum class CommandMode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  bool takes_state;
  std::vector<MemberSpec> members;  // in decoding order; empty for no members
  bool raw_request;                 // reads the payload and headers itself
  Handler handler;
};

}  // namespace talvo
