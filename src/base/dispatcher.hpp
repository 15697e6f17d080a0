#pragma once
#include <span>

#include "base/command.hpp"
#include "base/state_manager.hpp"

namespace talvo {

class AsyncRuntime;

// Matches a call's name against the command table, decodes its members, runs the handler in
// place (synchronous commands) or on the async runtime, and answers the call exactly once.
class Dispatcher {
 public:
  Dispatcher(StateManager& states, AsyncRuntime& runtime, std::span<const CommandSpec> commands)
      : states_(states), runtime_(runtime), commands_(commands) {}

  // False, with no answer sent, when the name is not a command; the transport then answers
  // with command_not_found_text().
  bool dispatch(CommandCall call, Responder respond);

  // The row for an exact command name, or null.
  const CommandSpec* find(std::string_view name) const;

 private:
  StateManager& states_;
  AsyncRuntime& runtime_;
  std::span<const CommandSpec> commands_;
};

// The row of `commands` for an exact command name, or null.
const CommandSpec* find_command(std::span<const CommandSpec> commands, std::string_view name);

std::string command_not_found_text(std::string_view name);

// Runs one call to completion on the calling thread: fetch state, decode, handle.
CommandAnswer run_command(const CommandSpec& spec, const CommandCall& call, StateManager& states);

}  // namespace talvo
