#include "ota/installer_update.hpp"

#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "ota/minisign_signer.hpp"

namespace talvo {
namespace {

TEST(InstallerUpdateTest, OnlyAVersionAboveTheRunningOneIsNewer) {
  const struct {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"0.8.0", "0.7.9", true},
      {"0.7.10", "0.7.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.7.9", "0.7.9", false},
      {"0.7.8", "0.7.9", false},
      {"0.7.9+build.5", "0.7.9", false},
      {"0.7.9-rc.1", "0.7.9", false},
      {"0.7.9", "0.7.9-rc.1", true},
      {"0.7.9-rc.2", "0.7.9-rc.1", true},
      {"0.7.9-rc.10", "0.7.9-rc.9", true},
      {"0.7.9-rc", "0.7.9-1", true},
      {"0.7.9-rc.1", "0.7.9-rc", true},
      {"0.8", "0.7.9", false},
      {"v0.8.0", "0.7.9", false},
      {"", "0.7.9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.offered, c.running), c.newer) << c.offered << " over " << c.running;
}

TEST(InstallerUpdateTest, TheBuiltInSettingsNameThisSystemAndTheUpdateKey) {
  const auto config = builtin_config();
  auto settings = installer_updater_settings(config.services.at("updater"), config.version);
  ASSERT_TRUE(settings) << settings.error().display_text();
  const InstallerUpdater updater(*settings, nullptr, nullptr);
  EXPECT_EQ(updater.endpoint_address(), "https://api.talvo.app/api/updates/linux/x86_64/0.7.9");

  const testing::MinisignSigner signer;
  EXPECT_TRUE(installer_updater_settings(
      {{"endpoints", {"https://x/{{target}}"}}, {"pubkey", signer.public_key_base64()}}, "1.0.0"));
  const struct {
    const char* name;
    OrderedJson updater;
  } refused[] = {
      {"no endpoint", {{"pubkey", signer.public_key_base64()}}},
      {"no key", {{"endpoints", {"https://x"}}}},
      {"a key that does not read", {{"endpoints", {"https://x"}}, {"pubkey", "AAAA"}}},
  };
  for (const auto& c : refused) EXPECT_FALSE(installer_updater_settings(c.updater, "1.0.0")) << c.name;
}

}  // namespace
}  // namespace talvo
