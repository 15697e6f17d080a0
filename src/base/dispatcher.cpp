#include "base/dispatcher.hpp"

#include <algorithm>
#include <limits>

#include <unistd.h>

#include "base/async_runtime.hpp"

namespace talvo {

namespace {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::int64_t, std::string> read_integer(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected i64");
  }
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::vector<std::string>, std::string> read_text_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto text = TRY(read_text(element));
    out.push_back(std::move(text));
  }
  return out;
}

// Decodes one member; the error is the complete rejection text.
std::expected<Args::Value, std::string> decode_member(std::string_view command, const MemberSpec& member,
                                                      const CommandCall& call) {
  if (std::holds_alternative<RawBody>(call.payload)) {
    return std::unexpected(invalid_args(command, member.key,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(member.key) + " but the IPC call used a bytes payload"));
  }
  const Json& payload = std::get<Json>(call.payload);
  const Json* value = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(member.key);
    if (it != payload.end()) value = &*it;
  }
  const bool optional = member.kind == MemberKind::OptionalText || member.kind == MemberKind::OptionalTextList ||
                        member.kind == MemberKind::OptionalJson;
  if (value == nullptr || (optional && value->is_null())) {
    switch (member.kind) {
      case MemberKind::OptionalText:
        return Args::Value(std::optional<std::string>());
      case MemberKind::OptionalTextList:
        return Args::Value(std::optional<std::vector<std::string>>());
      case MemberKind::OptionalJson:
        return Args::Value(Json());
      default:
        return std::unexpected(
            invalid_args(command, member.key,
                         "command " + std::string(command) + " missing required key " + std::string(member.key)));
    }
  }
  auto fail = [&](const std::string& reason) { return std::unexpected(invalid_args(command, member.key, reason)); };
  switch (member.kind) {
    case MemberKind::Text: {
      auto r = read_text(*value);
      if (!r) return fail(r.error());
      return Args::Value(std::move(*r));
    }
    case MemberKind::OptionalText: {
      auto r = read_text(*value);
      if (!r) return fail(r.error());
      return Args::Value(std::optional<std::string>(std::move(*r)));
    }
    case MemberKind::Integer: {
      auto r = read_integer(*value);
      if (!r) return fail(r.error());
      return Args::Value(*r);
    }
    case MemberKind::Count: {
      auto r = read_integer(*value);
      if (!r) return fail(r.error());
      if (*r < 0) return fail("invalid value: integer `" + std::to_string(*r) + "`, expected a non-negative integer");
      return Args::Value(*r);
    }
    case MemberKind::TextList: {
      auto r = read_text_list(*value);
      if (!r) return fail(r.error());
      return Args::Value(std::move(*r));
    }
    case MemberKind::OptionalTextList: {
      auto r = read_text_list(*value);
      if (!r) return fail(r.error());
      return Args::Value(std::optional<std::vector<std::string>>(std::move(*r)));
    }
    case MemberKind::OptionalJson:
      return Args::Value(*value);
    case MemberKind::Record: {
      auto r = member.reader(*value);
      if (!r) return fail(r.error());
      return Args::Value(std::move(*r));
    }
  }
  return fail("unknown member kind");
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

CommandAnswer run_command(const CommandSpec& spec, const CommandCall& call, StateManager& states) {
  std::shared_ptr<AppState> state;
  if (spec.takes_state) {
    state = states.get();
    if (!state) {
      return {CommandAnswer::Kind::Rejected,
              "state not managed for field `state` on command `" + std::string(spec.name) + "`", nullptr, "no_state"};
    }
  }
  Args args;
  for (const auto& member : spec.members) {
    auto decoded = decode_member(spec.name, member, call);
    if (!decoded) return {CommandAnswer::Kind::Rejected, decoded.error(), nullptr, "invalid_args"};
    args.add(member.key, std::move(*decoded));
  }
  CommandContext context{state.get(), args, call};
  Outcome outcome = spec.handler(context);
  if (!outcome) {
    return {CommandAnswer::Kind::Rejected, std::move(outcome.error().text), nullptr, std::move(outcome.error().code)};
  }
  return {outcome->is_bytes ? CommandAnswer::Kind::Bytes : CommandAnswer::Kind::Json, std::move(outcome->body),
          std::move(outcome->file)};
}

bool Dispatcher::dispatch(CommandCall call, Responder respond) {
  if (call.name.size() < 8 || call.name.size() > 20) return false;
  const CommandSpec* spec = find(call.name);
  if (spec == nullptr) return false;
  if (spec->mode == CommandMode::Sync) {
    respond(run_command(*spec, call, states_));
    return true;
  }
  runtime_.spawn([spec, call = std::move(call), respond = std::move(respond), &states = states_]() mutable {
    respond(run_command(*spec, call, states));
  });
  return true;
}

const CommandSpec* Dispatcher::find(std::string_view name) const { return find_command(commands_, name); }

const CommandSpec* find_command(std::span<const CommandSpec> commands, std::string_view name) {
  auto it = std::find_if(commands.begin(), commands.end(), [&](const CommandSpec& row) { return row.name == name; });
  return it == commands.end() ? nullptr : &*it;
}

const Args::Value& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  static const Value none;
  return none;
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> CommandCall::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

OrderedJson CommandCall::ordered_member(std::string_view key) const {
  if (!payload_text.empty()) {
    const OrderedJson document = OrderedJson::parse(payload_text, nullptr, false);
    if (document.is_object()) {
      auto it = document.find(key);
      return it == document.end() ? OrderedJson() : *it;
    }
  }
  const Json* payload = std::get_if<Json>(&this->payload);
  if (payload == nullptr || !payload->is_object()) return OrderedJson();
  auto it = payload->find(key);
  return it == payload->end() ? OrderedJson() : OrderedJson(*it);
}

}  // namespace talvo
