#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "keys/upload_proxy.hpp"
#include "platform/http_client.hpp"
#include "support/shipped_build.hpp"
#include "platform/permissions.hpp"
#include "shell/services/http_bridge.hpp"
#include "support/tls_fake.hpp"

namespace talvo::testing {
namespace {

// An address of this machine that is not loopback: a connection there is one that would
// leave the loopback interface, yet still lands on a trap the test can count.
std::optional<std::string> outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    if (!(entry->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {0};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// Every outbound client of the program: the account's shared HTTP client, the HTTP bridge and
// the upload proxy, all under the test host map.
class OutboundMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SEAMS();
    ::setenv("TALVO_TEST_CA_FILE", fake.ca_file().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TALVO_TEST_CONNECT_TO");
    ::unsetenv("TALVO_TEST_CA_FILE");
  }
  void map(const std::string& entries) { ::setenv("TALVO_TEST_CONNECT_TO", entries.c_str(), 1); }

  TlsFake fake{{"api.talvo.test", "api.openai.com"}};
  std::shared_ptr<HttpClient> client = *HttpClient::build({});
};

TEST_F(OutboundMappingTest, TheSharedClientFollowsTheMap) {
  fake.server().Get("/api/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  map("api.talvo.test:443:127.0.0.1:" + std::to_string(fake.port()));
  auto response = client->send(HttpRequest{"GET", "https://api.talvo.test/api/config", {}, {}});
  ASSERT_TRUE(response) << response.error().display_text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(fake.requests_for("api.talvo.test"), 1u);
}

TEST_F(OutboundMappingTest, NoClientConnectsPastLoopbackWhileTheMapIsSet) {
  const auto address = outside_address();
  if (!address) GTEST_SKIP() << "this machine has no address besides loopback";
  ConnectionTrap trap(/*every_address=*/true);
  const std::string outside = *address + ":" + std::to_string(trap.port());

  // Without the map the address is reachable, so a refusal below is the map's doing.
  (void)client->send(HttpRequest{"GET", "http://" + outside + "/", {}, {}});
  ASSERT_EQ(trap.connections(), 1);

  map("api.talvo.test:443:127.0.0.1:" + std::to_string(fake.port()) + ",api.openai.com:443:" + outside);
  EXPECT_FALSE(client->send(HttpRequest{"GET", "http://" + outside + "/", {}, {}}));

  HttpBridge bridge;
  auto rid =
      bridge.create(Json{{"url", "https://api.openai.com/v1/models"}}, *PermissionAuthority::shared().command_scope(1));
  ASSERT_TRUE(rid) << rid.error().display_text();
  EXPECT_FALSE(bridge.send(*rid));

  EXPECT_FALSE(
      forward_upload(UploadRequest{"https://api.openai.com/v1/files", "POST", {}}, "bytes", std::chrono::seconds(5)));
  EXPECT_EQ(trap.connections(), 1);
}

}  // namespace
}  // namespace talvo::testing
