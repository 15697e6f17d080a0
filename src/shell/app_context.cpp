#include "shell/app_context.hpp"

#include <charconv>

#include "base/service_config.hpp"
#include "ota/update_key.hpp"

namespace talvo {

namespace {

constexpr std::string_view kProductName = "Talvo";
constexpr std::string_view kVersion = "0.7.9";
constexpr std::string_view kAuthors = "The Talvo team";
constexpr std::string_view kDescription =
    "Talvo: one agent across every generative model you already pay for, with a history you own.";
constexpr std::string_view kPackageName = "talvo";

std::optional<std::uint64_t> number_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(text.substr(plus + 1));
    if (version.build_metadata.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto value = number_part(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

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
