#include "shell/app_context.hpp"

#include "base/service_config.hpp"
#include "ota/update_key.hpp"

namespace talvo {

namespace {

constexpr std::string_view kVersion = "0.7.9";
constexpr std::string_view kAuthors = "The Talvo team";
constexpr std::string_view kDescription =
    "Talvo: one agent across every generative model you already pay for, with a history you own.";
constexpr std::string_view kPackageName = "talvo";

}  // namespace

BuiltinConfig builtin_config() {
  BuiltinConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kAppIdentifier);
  WindowSettings main;
  main.title = config.product_name;
  config.windows.push_back(std::move(main));
  // Only the projects folder: the data folder's root holds the database and settings.
  config.security.file_protocol_scope = {"$APPDATA/projects/**"};
  config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};

  OrderedJson http = OrderedJson::object();
  http["follow_redirects_in_scope"] = true;
  config.services.emplace("http", std::move(http));

  OrderedJson updater = OrderedJson::object();
  updater["endpoints"] =
      OrderedJson::array({std::string(kBuiltInApiBase) + "/api/updates/{{target}}/{{arch}}/{{current_version}}"});
  updater["pubkey"] = update_public_key();
  updater["windows"] = OrderedJson{{"install_mode", "passive"}};
  config.services.emplace("updater", std::move(updater));
  return config;
}

AppContext build_app_context(std::unique_ptr<AssetProvider> embedded, IconPlatform& icons) {
  AppContext context;
  context.config = builtin_config();
  context.assets = std::move(embedded);
  context.default_window_icon = load_default_window_icon(icons);
  const auto version = parse_semantic_version(kVersion);
  if (!version) throw std::runtime_error("the built-in version does not parse");
  context.identity = AppIdentity{std::string(kProductName), *version, kAuthors, kDescription, kPackageName};
  return context;
}

AppContext build_app_context() {
  DrawnIconPlatform icons;
  return build_app_context(std::make_unique<EmbeddedAssets>(), icons);
}

}  // namespace talvo
