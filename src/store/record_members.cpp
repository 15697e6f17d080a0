#include "store/record_members.hpp"

namespace talvo {

std::expected<std::any, std::string> read_node_member(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected struct Node");
  return std::any(value);
}

std::expected<std::any, std::string> read_message_member(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected struct Message");
  }
  return std::any(value);
}

}  // namespace talvo
