#include "store/record_members.hpp"

#include <limits>

#include "store/records.hpp"

namespace talvo {

namespace {

using ReadError = std::unexpected<std::string>;

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return ReadError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto text = read_text(v);
  if (!text) return ReadError(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::vector<std::string>, std::string> read_text_list(const Json& v) {
  if (!v.is_array()) return ReadError(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto text = read_text(element);
    if (!text) return ReadError(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Any JSON number, as the nearest double.
std::expected<std::optional<double>, std::string> read_optional_real(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  if (!v.is_number()) return ReadError(invalid_type(v, "f64"));
  return std::optional<double>(v.get<double>());
}

// A JSON integer in the signed 64-bit range; fractions and exponents are refused even when whole.
std::expected<std::optional<std::int64_t>, std::string> read_optional_integer(const Json& v) {
  if (v.is_null()) return std::optional<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ReadError("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
  return ReadError(invalid_type(v, "i64"));
}

// One field of a record: its name, whether the record needs it, and how its value is read.
template <class Record>
struct Field {
  std::string_view name;
  bool required;
  std::string (*read)(const Json&, Record&);  // empty when read
};

template <class T, class Record>
std::string assign(std::expected<T, std::string> value, T Record::*member, Record& record) {
  if (!value) return value.error();
  record.*member = std::move(*value);
  return {};
}

#define TEXT_FIELD(R, name)                                                            \
  Field<R> {                                                                           \
#name, true, [](const Json& v, R& r) { return assign(read_text(v), &R::name, r); } \
  }
#define OPTIONAL_TEXT_FIELD(R, name)                                                             \
  Field<R> {                                                                                     \
#name, false, [](const Json& v, R& r) { return assign(read_optional_text(v), &R::name, r); } \
  }

const Field<Node> kNodeFields[] = {
    TEXT_FIELD(Node, id),
    TEXT_FIELD(Node, project_id),
    OPTIONAL_TEXT_FIELD(Node, parent_id),
    TEXT_FIELD(Node, kind),
    TEXT_FIELD(Node, title),
    OPTIONAL_TEXT_FIELD(Node, provider),
    OPTIONAL_TEXT_FIELD(Node, model_id),
    OPTIONAL_TEXT_FIELD(Node, model_version),
    TEXT_FIELD(Node, params_json),
    {"input_node_ids", true,
     [](const Json& v, Node& r) { return assign(read_text_list(v), &Node::input_node_ids, r); }},
    OPTIONAL_TEXT_FIELD(Node, output_path),
    OPTIONAL_TEXT_FIELD(Node, output_url),
    OPTIONAL_TEXT_FIELD(Node, output_hash),
    OPTIONAL_TEXT_FIELD(Node, output_kind),
    {"cost_usd", false, [](const Json& v, Node& r) { return assign(read_optional_real(v), &Node::cost_usd, r); }},
    {"duration_ms", false,
     [](const Json& v, Node& r) { return assign(read_optional_integer(v), &Node::duration_ms, r); }},
    TEXT_FIELD(Node, status),
    OPTIONAL_TEXT_FIELD(Node, error),
    TEXT_FIELD(Node, created_at),
};

const Field<Message> kMessageFields[] = {
    TEXT_FIELD(Message, id),
    TEXT_FIELD(Message, project_id),
    TEXT_FIELD(Message, role),
    TEXT_FIELD(Message, content),
    OPTIONAL_TEXT_FIELD(Message, plan_json),
    TEXT_FIELD(Message, created_at),
    OPTIONAL_TEXT_FIELD(Message, meta_json),
};

#undef TEXT_FIELD
#undef OPTIONAL_TEXT_FIELD

// Reads an object's members by exact field name, skipping the others; a wrong type wins over a
// missing field, and missing required fields are named in field order.
template <class Record, std::size_t N>
std::expected<std::any, std::string> read_record(const Json& value, const Field<Record> (&fields)[N],
                                                 std::string_view struct_name) {
  if (!value.is_object()) return ReadError(invalid_type(value, "struct " + std::string(struct_name)));
  Record record;
  bool seen[N] = {};
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != key) continue;
      if (auto failure = fields[i].read(member, record); !failure.empty()) return ReadError(std::move(failure));
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) return ReadError(missing_field(fields[i].name));
  }
  return std::any(std::move(record));
}

}  // namespace

std::expected<std::any, std::string> read_node_member(const Json& value) {
  return read_record(value, kNodeFields, "Node");
}

std::expected<std::any, std::string> read_message_member(const Json& value) {
  return read_record(value, kMessageFields, "Message");
}

}  // namespace talvo
