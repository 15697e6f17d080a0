#include "shell/services/operation_table.hpp"

namespace talvo {

std::unexpected<Rejection> ShellCall::invalid(std::string_view key, std::string_view reason) const {
  return std::unexpected(Rejection{"invalid args `" + std::string(key) + "` for command `" + std::string(operation) +
                                   "`: " + std::string(reason)});
}

namespace {

const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

}  // namespace

std::expected<std::string, Rejection> ShellCall::text(std::string_view key) const {
  const Json* value = member(args, key);
  if (!value) return invalid(key, "command " + std::string(operation) + " missing required key " + std::string(key));
  if (!value->is_string()) return invalid(key, "invalid type: " + describe_unexpected(*value) + ", expected a string");
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, Rejection> ShellCall::optional_text(std::string_view key) const {
  const Json* value = member(args, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid(key, "invalid type: " + describe_unexpected(*value) + ", expected a string");
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::uint64_t, Rejection> ShellCall::handle(std::string_view key) const {
  const Json* value = member(args, key);
  if (!value) return invalid(key, "command " + std::string(operation) + " missing required key " + std::string(key));
  if (!value->is_number_unsigned()) {
    return invalid(key, "invalid type: " + describe_unexpected(*value) + ", expected u64");
  }
  return value->get<std::uint64_t>();
}

std::expected<std::optional<bool>, Rejection> ShellCall::optional_flag(std::string_view key) const {
  const Json* value = member(args, key);
  if (!value || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean())
    return invalid(key, "invalid type: " + describe_unexpected(*value) + ", expected a boolean");
  return std::optional<bool>(value->get<bool>());
}

void OperationTable::add(std::string operation, Runs runs, ShellOperation fn) {
  entries_.insert_or_assign(std::move(operation), Entry{runs, std::move(fn)});
}

void OperationTable::add_all(const std::vector<std::string_view>& operations, Runs runs, const ShellOperation& fn) {
  for (auto operation : operations) add(std::string(operation), runs, fn);
}

const OperationTable::Entry* OperationTable::find(std::string_view operation) const {
  const auto found = entries_.find(operation);
  return found == entries_.end() ? nullptr : &found->second;
}

std::string not_supported_text() { return "This operation is not supported on this system."; }

Outcome not_supported_here() { return std::unexpected(Rejection{not_supported_text()}); }

}  // namespace talvo
