#include "app/app_context.hpp"

#include "app/service_config.hpp"

namespace talvo {

AppContext build_app_context() {
  AppContext context;
  context.assets = std::make_unique<EmbeddedAssets>();
  context.identifier = std::string(kAppIdentifier);
  context.windows.push_back(WindowSettings{});
  return context;
}

}  // namespace talvo
