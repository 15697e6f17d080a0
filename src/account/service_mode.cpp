#include "account/service_mode.hpp"

#include "account/public_config.hpp"
#include "state/app_state.hpp"
#include "store/store_routines.hpp"

namespace talvo {

std::string_view mode_text(ServiceMode mode) { return mode == ServiceMode::Live ? "live" : "preview"; }

ServiceMode service_mode(AppState& state) {
  if (state.api_base.empty()) return ServiceMode::Preview;
  {
    auto lock = state.db.lock();
    auto flag = read_setting(lock.connection(), kLiveSettingKey);
    if (flag && *flag && **flag == "1") return ServiceMode::Live;
  }
  const auto config = public_config(state);
  if (!config || (config->oauth_providers.empty() && !config->email_enabled)) return ServiceMode::Preview;
  {
    auto lock = state.db.lock();
    (void)write_setting(lock.connection(), kLiveSettingKey, "1");
  }
  return ServiceMode::Live;
}

}  // namespace talvo
