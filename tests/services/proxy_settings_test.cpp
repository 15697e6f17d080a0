/*
 * Checks how the proxy variables are read and how they steer a real curl transfer. The fixture
 * clears them before each case and restores them afterwards, so the outcome does not depend on the
 * machine's own proxy. Settings are built from the environment after the variables are set, then
 * asked for a proxy or applied to a handle.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/proxy_settings.hpp"
#include "support/tls_fake.hpp"

namespace talvo::testing {
namespace {

class ProxySettingsTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"ALL_PROXY",   "all_proxy",   "HTTP_PROXY", "http_proxy",
                                           "HTTPS_PROXY", "https_proxy", "NO_PROXY",   "no_proxy"};
  void SetUp() override {
    for (const char* name : kNames) {
      // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Clearing comes first, so a variable that only the case had set does not outlive it.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ProxySettingsTest, UpperCaseComesFirstThenLowerCase) {
  ::setenv("HTTPS_PROXY", "http://upper:1", 1);
  ::setenv("https_proxy", "http://lower:1", 1);
  ::setenv("http_proxy", "http://plain:1", 1);
  ::setenv("ALL_PROXY", "", 1);  // empty counts as unset
  ::setenv("all_proxy", "socks5://all:1", 1);
  ::setenv("no_proxy", "localhost,.internal", 1);
  const auto settings = ProxySettings::from_environment();
  EXPECT_EQ(settings.proxy_for("https://api.fal.ai/"), "http://upper:1");
  EXPECT_EQ(settings.proxy_for("HTTP://example.com/"), "http://plain:1");
  // No ftp variable is read, so the address falls through to all_proxy, ALL_PROXY being empty.
  EXPECT_EQ(settings.proxy_for("ftp://example.com/"), "socks5://all:1");
  EXPECT_EQ(settings.no_proxy, "localhost,.internal");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("https_proxy");
  EXPECT_EQ(ProxySettings::from_environment().proxy_for("https://api.fal.ai/"), "socks5://all:1");
}

// A transfer goes to the proxy the variables name, and around it for NO_PROXY hosts.
TEST_F(ProxySettingsTest, TransfersUseTheProxyUnlessTheHostIsExcepted) {
  ConnectionTrap proxy;
  ConnectionTrap direct;
  ::setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);  // lower case loses to upper case
  ::setenv("NO_PROXY", "excepted.test", 1);
  const auto settings = ProxySettings::from_environment();
  auto fetch = [&](const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    // Empty host and port fields match every target, so a direct transfer reaches the trap without
    // resolving the invented name.
    const std::string to_direct = "::127.0.0.1:" + std::to_string(direct.port());
    curl_slist* map = curl_slist_append(nullptr, to_direct.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, map);
    settings.apply(curl, url);
    // The result is ignored, since only the trap that was reached matters.
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // curl keeps a pointer to the list, so it is freed after the handle.
    curl_slist_free_all(map);
  };
  fetch("http://proxied.test/");
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(direct.connections(), 0);
  fetch("http://excepted.test/");
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(direct.connections(), 1);
}

}  // namespace
}  // namespace talvo::testing
