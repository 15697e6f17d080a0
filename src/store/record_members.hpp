#pragma once
#include "base/command.hpp"

namespace talvo {

// Readers for the Node and Message members of the store commands; the error is the
// record reader's message.
std::expected<std::any, std::string> read_node_member(const Json& value);
std::expected<std::any, std::string> read_message_member(const Json& value);

}  // namespace talvo
