#include "app/info_commands.hpp"

#include <mutex>

#include "state/app_state.hpp"
#include "ota/ota_state.hpp"

namespace talvo {

Outcome cmd_platform(CommandContext&) {
  // The lower-case name of the operating system this build is for.
  return Reply::json(Json("linux"));
}

Outcome cmd_distribution(CommandContext&) { return Reply::json(Json("direct")); }

// The maker's service base the native side uses, so the page's own posts (feedback, support,
// usage events) go to the same place; empty when no service is used.
Outcome cmd_service_base(CommandContext& context) {
  return Reply::json(Json(context.state ? context.state->api_base : std::string()));
}

Outcome cmd_ota_info(CommandContext&) {
  std::uint64_t embedded = 0, build = 0;
  if (auto record = ota_asset_state()) {
    std::shared_lock lock(record->lock);
    embedded = record->embedded_build;
    build = record->state.active ? record->state.active->build : embedded;
  }
  OrderedJson answer;
  answer["abi"] = 1;
  answer["embedded_build"] = embedded;
  answer["build"] = build;
  return Reply::json(answer);
}

Outcome cmd_startup_update_state(CommandContext&) {
  const bool busy = app_update_phase().load() == static_cast<std::uint8_t>(UpdatePhase::Busy);
  OrderedJson answer;
  answer["phase"] = busy ? "busy" : "idle";
  answer["version"] = nullptr;
  answer["notes"] = nullptr;
  return Reply::json(answer);
}

}  // namespace talvo
