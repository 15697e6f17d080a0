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

// The fields are read as minisign writes them, split on the tab alone: a value runs to the next
// tab, so a signed file's name cannot pass for a field of its own.
TEST(InstallerUpdateTest, SignedDetailsAreTabSeparatedNameValueFields) {
  const struct {
    const char* comment;
    std::optional<std::string> version;  // nothing when the comment is refused
  } cases[] = {
      {"version:0.8.0\ttarget:linux\tarch:x86_64", "0.8.0"},
      {"timestamp:1700000000\tfile:talvo-installer\tversion:0.8.0\ttarget:linux\tarch:x86_64", "0.8.0"},
      {"file:talvo version:99.0.0 target:linux arch:x86_64\tversion:0.8.0\ttarget:linux\tarch:x86_64", "0.8.0"},
      {"timestamp:1700000000\tfile:talvo version:99.0.0 target:linux arch:x86_64", std::nullopt},
      {"version:0.8.0 target:linux arch:x86_64", std::nullopt},
      {"version:0.8.0\ttarget:linux\tarch:x86_64 extra", "0.8.0"},
      {"version:0.8.0\t\ttarget:linux\tarch:x86_64", std::nullopt},
      {"\tversion:0.8.0\ttarget:linux\tarch:x86_64", std::nullopt},
      {"version:0.8.0\ttarget:linux\tarch:x86_64\t", std::nullopt},
      {"version:0.8.0\ttarget:linux\tarch:x86_64\thashed", std::nullopt},
      {"version:0.8.0\ttarget:linux\tarch:x86_64\tversion:0.9.0", std::nullopt},
      {"version:\ttarget:linux\tarch:x86_64", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto details = read_signed_installer_details(c.comment);
    EXPECT_EQ(details ? std::optional<std::string>(details->version) : std::nullopt, c.version) << c.comment;
  }
  const auto details = read_signed_installer_details("version:0.8.0\ttarget:linux\tarch:x86_64 extra");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->target, "linux");
  EXPECT_EQ(details->arch, "x86_64 extra") << "a value runs to the next tab";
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
