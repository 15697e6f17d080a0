/*
 * Pins what parse_semantic_version accepts and what build_app_context returns: the identity, the
 * icon and assets, the one window and the JSON of each service. The expected values are literals,
 * so a version bump has to be repeated here, both in the parsed numbers and in the config string.
 */
#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "base/service_config.hpp"

namespace talvo {
namespace {

TEST(SemanticVersion, ParsesTheThreeNumbersAndTheTwoIdentifiers) {
  const auto plain = parse_semantic_version("0.7.9");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->major, 0u);
  EXPECT_EQ(plain->minor, 7u);
  EXPECT_EQ(plain->patch, 9u);
  EXPECT_EQ(plain->pre_release, "");
  EXPECT_EQ(plain->build_metadata, "");
  const auto full = parse_semantic_version("1.2.3-beta.1+sha.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "beta.1");
  EXPECT_EQ(full->build_metadata, "sha.5");
  // Each string breaks the format in one way: too few or too many numbers, a leading zero, a
  // letter for a number, an empty part after '-' or '+', a sign in front, or nothing between two
  // dots. A lone zero is fine, as "0.7.9" shows.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(AppContext, HoldsTheIdentityTheWindowAndTheServiceSettings) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.identity.name, "Talvo");
  EXPECT_EQ(context.identity.version.minor, 7u);
  EXPECT_EQ(context.identity.version.patch, 9u);
  EXPECT_EQ(context.identity.package_name, "talvo");
  EXPECT_EQ(context.identity.description,
            "Talvo: one agent across every generative model you already pay for, with a history you own.");
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_GT(context.default_window_icon->width, 0u);
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html"));

  const BuiltinConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Talvo");
  EXPECT_EQ(config.version, "0.7.9");
  EXPECT_EQ(config.identifier, "app.talvo.desktop");
  // A fatal check, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Talvo");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 820);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
  EXPECT_FALSE(main.center);
  EXPECT_FALSE(main.create_at_start);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable && main.visible);
  EXPECT_FALSE(main.shell_drag_drop || main.zoom_hotkeys || main.incognito);
  EXPECT_FALSE(config.security.csp);
  EXPECT_EQ(config.security.file_protocol_scope, std::vector<std::string>{"$APPDATA/projects/**"});

  ASSERT_EQ(config.services.size(), 2u);
  // Compares serialised text, so spacing counts as well as the value.
  EXPECT_EQ(to_json_text(config.services.at("http")), R"({"follow_redirects_in_scope":true})");
  const OrderedJson& updater = config.services.at("updater");
  // The double-brace placeholders must still be unfilled in the config; only the base address is
  // already joined on.
  EXPECT_EQ(updater["endpoints"][0],
            std::string(kBuiltInApiBase) + "/api/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"]["install_mode"], "passive");
}

}  // namespace
}  // namespace talvo
