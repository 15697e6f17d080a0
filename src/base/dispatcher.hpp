#pragma once
#include "base/command.hpp"
#include "base/state_manager.hpp"

namespace talvo {

class AsyncRuntime;

// Matches a call's name against the command table, decodes its members, runs the handler in
// place (synchronous commands) or on the async runtime, and answers the call exactly once.
class Dispatcher {
 public:
  Dispatcher(StateManager& states, AsyncRuntime& runtime) : states_(states), runtime_(runtime) {}

  // False, with no answer sent, when the name is not a command; the transport then answers
  // with command_not_found_text().
  bool dispatch(CommandCall call, Responder respond);

 private:
  StateManager& states_;
  AsyncRuntime& runtime_;
};

std::string command_not_found_text(std::string_view name);

// Runs one call to completion on the calling thread: fetch state, decode, handle.
CommandAnswer run_command(const CommandSpec& spec, const CommandCall& call, StateManager& states);

}  // namespace talvo
