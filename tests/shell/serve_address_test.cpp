#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shell/serve_address.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const std::string kKey(43, 'a');

void write_text(const fs::path& file, const std::string& text, mode_t mode) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

TEST(ServeAddress, KeepsKeyAndPortInAFileOnlyItsOwnerReads) {
  testing::TempDir dir;
  const fs::path file = dir.path() / kServeAddressFile;
  ASSERT_TRUE(save_serve_address(file, {kKey, 43210}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto read = read_serve_address(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key, kKey);
  EXPECT_EQ(read->port, 43210);
  // Saving again replaces the file whole.
  ASSERT_TRUE(save_serve_address(file, {std::string(43, 'B'), 1}));
  EXPECT_EQ(read_serve_address(file)->key, std::string(43, 'B'));
}

TEST(ServeAddress, AnythingButAPrivateWellFormedFileDrawsANewKey) {
  testing::TempDir dir;
  const fs::path file = dir.path() / kServeAddressFile;
  const std::string good = R"({"key":")" + kKey + R"(","port":43210})";
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
  };
  const Case cases[] = {
      {"readable by the group", good, 0640},
      {"readable by all", good, 0644},
      {"not JSON", "key=" + kKey, 0600},
      {"a short key", R"({"key":"abc","port":43210})", 0600},
      {"a key with other characters", R"({"key":")" + std::string(42, 'a') + R"(/","port":43210})", 0600},
      {"no port", R"({"key":")" + kKey + R"("})", 0600},
      {"a port out of range", R"({"key":")" + kKey + R"(","port":70000})", 0600},
      {"a port as text", R"({"key":")" + kKey + R"(","port":"43210"})", 0600},
      // An older build's file: its token may sit in a tab's storage, so it is never a key.
      {"a token in place of the key", R"({"token":")" + kKey + R"(","port":43210})", 0600},
  };
  for (const auto& c : cases) {
    write_text(file, c.text, c.mode);
    EXPECT_FALSE(read_serve_address(file)) << c.name;
  }
  write_text(file, good, 0600);
  EXPECT_TRUE(read_serve_address(file));
  fs::remove(file);
  EXPECT_FALSE(read_serve_address(file)) << "missing";
  // A link to a private file is not the data folder's own file.
  const fs::path target = dir.path() / "elsewhere.json";
  write_text(target, good, 0600);
  fs::create_symlink(target, file);
  EXPECT_FALSE(read_serve_address(file)) << "a link";
}

TEST(ServeAddress, APortInUseIsNotFree) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  EXPECT_FALSE(loopback_port_free(port));
  ::close(fd);
  EXPECT_TRUE(loopback_port_free(port));
}

}  // namespace
}  // namespace talvo
