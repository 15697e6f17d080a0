#include "ota/ota_commands.hpp"

#include <mutex>

#include "app/command_table.hpp"
#include "ota/ota_state.hpp"

namespace talvo {

Outcome cmd_ota_check(CommandContext& context) { return not_yet_available(context); }

// Promotes the staged bundle to active, on trial. Never rejects.
Outcome cmd_ota_apply(CommandContext&) {
  auto record = ota_asset_state();
  if (!record) return Reply::json(Json(false));
  std::unique_lock lock(record->lock);
  auto& state = record->state;
  if (!state.staged) return Reply::json(Json(false));
  state.previous = std::move(state.active);
  state.active = std::move(state.staged);
  state.staged.reset();
  state.trial = true;
  state.tried = false;
  return Reply::json(Json(true));
}

// Ends the trial of the active bundle. Never rejects.
Outcome cmd_ota_confirm(CommandContext&) {
  if (auto record = ota_asset_state()) {
    std::unique_lock lock(record->lock);
    if (record->state.active && record->state.trial) record->state.trial = false;
  }
  return Reply::null();
}

}  // namespace talvo
