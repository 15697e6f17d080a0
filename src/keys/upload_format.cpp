#include "keys/upload_format.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <set>

#include "account/service_client.hpp"
#include "base/strict_json.hpp"
#include "base/json_writer.hpp"
#include "base/hex_text.hpp"

namespace talvo {

namespace {

// Copies valid UTF-8 sequences and writes U+FFFD for every maximal invalid subpart.
std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need && i + k < bytes.size(); ++k) {
      const unsigned char c = at(i + k);
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
    }
    if (k == need + 1) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

bool is_string_pair(const Json& element) {
  return element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string();
}

std::optional<HeaderList> read_header_pairs(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  HeaderList pairs;
  for (const auto& element : value) {
    if (!is_string_pair(element)) return std::nullopt;
    pairs.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
  }
  return pairs;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string decode_header_text(std::string_view value) { return replace_invalid_utf8(percent_decode_lenient(value)); }

std::optional<UploadRequest> read_upload_json(std::string_view text) {
  // Only JSON white space may stand around the value (a byte-order mark is no such thing).
  const auto first = std::find_if_not(text.begin(), text.end(), is_json_space);
  if (first == text.end() || (*first != '{' && *first != '[')) return std::nullopt;
  // A member named twice at the top is refused; members that are skipped are not inspected.
  bool duplicate = false;
  std::set<std::string> seen;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  UploadRequest request;
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > 3 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
    request.url = value[0].get<std::string>();
    request.method = value[1].get<std::string>();
    if (value.size() == 3) {
      auto pairs = read_header_pairs(value[2]);
      if (!pairs) return std::nullopt;
      request.headers = std::move(*pairs);
    }
    return request;
  }
  const auto url = value.find("url");
  const auto method = value.find("method");
  if (url == value.end() || method == value.end() || !url->is_string() || !method->is_string()) return std::nullopt;
  request.url = url->get<std::string>();
  request.method = method->get<std::string>();
  if (const auto headers = value.find("headers"); headers != value.end()) {
    auto pairs = read_header_pairs(*headers);
    if (!pairs) return std::nullopt;
    request.headers = std::move(*pairs);
  }
  return request;
}

Result<UploadRequest> read_upload_header(const CommandCall& call) {
  const auto value = call.header(kUploadRequestHeader);
  const auto visible = [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); };
  if (!value || value->empty() || !std::all_of(value->begin(), value->end(), visible)) {
    return std::unexpected(AppError::msg(std::string(kUploadNoHeaderText)));
  }
  auto request = read_upload_json(decode_header_text(*value));
  if (!request) return std::unexpected(AppError::msg(std::string(kUploadUnreadableText)));
  return std::move(*request);
}

Result<std::string_view> invoke_body_bytes(const std::variant<Json, RawBody>& payload, std::string& storage) {
  if (const auto* raw = std::get_if<RawBody>(&payload)) return std::string_view(raw->bytes);
  const Json& value = std::get<Json>(payload);
  if (!value.is_array()) return std::unexpected(AppError::msg(std::string(kExpectedBytesText)));
  storage.clear();
  storage.reserve(value.size());
  for (const auto& element : value) {
    const auto byte = json_int64(element);
    if (!byte || *byte < 0 || *byte > 255) return std::unexpected(AppError::msg(std::string(kExpectedBytesText)));
    storage += static_cast<char>(*byte);
  }
  return std::string_view(storage);
}

namespace {

// Reads a stream one piece ahead on a helper thread, so the next piece arrives while `take`
// works on the current one.
Result<void> read_ahead(BodyStream& stream, const BodyPieceTaker& take) {
  struct Slot {
    std::vector<char> bytes = std::vector<char>(kBodyPiece);
    std::size_t filled = 0;
    bool full = false;
  };
  std::array<Slot, 2> slots;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false, stop = false;
  std::optional<AppError> failure;
  std::thread reader([&] {
    for (std::size_t next = 0;; next ^= 1) {
      Slot& slot = slots[next];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slot.full || stop; });
        if (stop) return;
      }
      // Whole pieces are handed over, so a body that arrives in small reads costs few hand-overs.
      std::size_t filled = 0;
      Result<std::size_t> n = 0;
      do {
        n = stream.read(std::span<char>(slot.bytes).subspan(filled));
        if (n) filled += *n;
      } while (n && *n > 0 && filled < slot.bytes.size());
      std::lock_guard lock(mutex);
      if (!n) failure = n.error();
      if (filled > 0 && n) {
        slot.filled = filled;
        slot.full = true;
      }
      if (!n || *n == 0) ended = true;
      changed.notify_all();
      if (ended) return;
    }
  });
  Result<void> outcome;
  for (std::size_t next = 0;; next ^= 1) {
    Slot& slot = slots[next];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.full || ended; });
      if (!slot.full) {
        if (failure) outcome = std::unexpected(*failure);
        break;
      }
    }
    outcome = take(std::string_view(slot.bytes.data(), slot.filled));
    std::lock_guard lock(mutex);
    slot.full = false;
    if (!outcome) stop = true;
    changed.notify_all();
    if (!outcome) break;
  }
  reader.join();
  return outcome;
}

}  // namespace

Result<void> for_each_body_piece(const std::variant<Json, RawBody>& payload, const BodyPieceTaker& take) {
  const auto* raw = std::get_if<RawBody>(&payload);
  if (raw == nullptr || raw->stream == nullptr) {
    std::string storage;
    auto bytes = TRY(invoke_body_bytes(payload, storage));
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kBodyPiece);
      TRY(take(bytes.substr(0, n)));
      bytes.remove_prefix(n);
    }
    return {};
  }
  return read_ahead(*raw->stream, take);
}

bool is_token(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || kMarks.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_dropped_upload_header(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(DROPPED_UPLOAD_HEADERS.begin(), DROPPED_UPLOAD_HEADERS.end(), lower) != DROPPED_UPLOAD_HEADERS.end();
}

HeaderList response_header_pairs(const HeaderList& headers) {
  HeaderList pairs;
  for (const auto& [name, value] : headers) {
    const bool visible =
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!visible) continue;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    pairs.emplace_back(std::move(lower), value);
  }
  return pairs;
}

std::string upload_reply_head(std::uint16_t status, const HeaderList& pairs) {
  std::string head = "{";
  write_reply_status(head, status, true);
  head += ",\"headers\":[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) head += ',';
    head += '[';
    append_json_string(head, pairs[i].first);
    head += ',';
    append_json_string(head, pairs[i].second);
    head += ']';
  }
  head += "]}";
  return head;
}

void append_framed_head(std::string& out, std::string_view head) {
  const auto n = static_cast<std::uint32_t>(head.size());
  out += static_cast<char>((n >> 24) & 0xFF);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += head;
}

}  // namespace talvo
