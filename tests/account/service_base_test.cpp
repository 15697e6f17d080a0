/*
 * Checks how the service address and the build number are read from optional JSON text. Each table
 * row pairs an input with its expected result, and std::nullopt stands for no text at all. The
 * parsing functions take the text itself, so the tables need no disk, while one test goes through
 * a real folder with load_api_base. Text that can't be used yields a fallback, the built-in
 * address or 0, and no error.
 */
#include <gtest/gtest.h>

#include "account/service_base.hpp"
#include "ota/ota_state.hpp"
#include "support/temp_dir.hpp"

#include <fstream>

namespace talvo {
namespace {

// Differs from the address load_api_base falls back to, so the rows show that api_base_from_config
// returns the fallback it is handed.
constexpr std::string_view kBuiltIn = "https://built.in.test";

TEST(ServiceBaseTest, ConfigFileDecidesTheBaseAddress) {
  struct Case {
    std::optional<std::string> file;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, "https://built.in.test"},
      {R"({"api_url":"https://svc.test"})", "https://svc.test"},
      {R"({"api_url":"https://svc.test/"})", "https://svc.test"},
      {R"({"api_url":"https://svc.test:8443///"})", "https://svc.test:8443"},
      {R"({"api_url":"http://127.0.0.1:4100"})", "http://127.0.0.1:4100"},
      {R"({"api_url":"http://localhost:4100/"})", "http://localhost:4100"},
      {R"({"api_url":""})", "https://built.in.test"},
      {"{}", "https://built.in.test"},
      {R"({"other":1})", "https://built.in.test"},
      {R"({"api_url":null})", "https://built.in.test"},
      {R"({"api_url":5})", "https://built.in.test"},
      {R"({"api_url":true})", "https://built.in.test"},
      {R"({"api_url":{"a":1}})", "https://built.in.test"},
      {R"({"api_url":"/"})", ""},
      {R"({"api_url":"///"})", ""},
      {R"({"api_url":"https://a.test","api_url":"https://b.test"})", "https://built.in.test"},
      {"\xEF\xBB\xBF{\"api_url\":\"https://svc.test\"}", "https://built.in.test"},
      {"{\"api_url\":\"https://svc.test\"} x", "https://built.in.test"},
      {"{\"api_url\":\"https://svc.test\"} {}", "https://built.in.test"},
      {"{\"api_url\":\"\xff\"}", "https://built.in.test"},
      {" \t\n{\"api_url\":\"https://svc.test\"}\r\n", "https://svc.test"},
      {R"({"x":{"api_url":1},"y":[1,{"z":null}],"api_url":"https://svc.test"})", "https://svc.test"},
      {R"({"api_url":"https:\/\/svc.test"})", "https://svc.test"},
      // Addresses that would send the session to an unchecked peer fall back.
      {R"({"api_url":"http://svc.test"})", "https://built.in.test"},
      {R"({"api_url":"http://10.0.0.1:80"})", "https://built.in.test"},
      {R"({"api_url":" https://svc.test"})", "https://built.in.test"},
      {R"({"api_url":"svc.test"})", "https://built.in.test"},
      {R"({"api_url":"https://user@svc.test"})", "https://built.in.test"},
      {R"({"api_url":"https://svc.test/base?x=1"})", "https://built.in.test"},
      {R"({"api_url":"file:///etc/passwd"})", "https://built.in.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_base_from_config(c.file, kBuiltIn), c.base) << c.file.value_or("<none>");
  }
}

TEST(ServiceBaseTest, ReadsConfigJsonFromTheDataFolder) {
  testing::TempDir dir;
  EXPECT_EQ(load_api_base(dir.path()), "https://api.talvo.app");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next line reads it.
  std::ofstream(dir.path() / "config.json") << R"({"api_url":"http://127.0.0.1:5000/"})";
  EXPECT_EQ(load_api_base(dir.path()), "http://127.0.0.1:5000");
}

TEST(EmbeddedBuildTest, ReadsOnlyAWholeUnsignedBuildNumber) {
  // 0 doubles as "no usable build number". The last row is 2^64 - 1, the largest value the result
  // can hold, and must come through exactly. A repeated key gives 0, neither of its two values.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {R"({"build":42,"abi":1})", 42},
      {R"({"abi":1})", 0},
      {R"({"build":-1})", 0},
      {R"({"build":1.5})", 0},
      {R"({"build":1,"build":2})", 0},
      {R"({"build":7} more)", 0},
      {std::nullopt, 0},
      {R"({"build":"7"})", 0},
      {R"({"build":18446744073709551615})", 18446744073709551615u},
  };
  for (const auto& [text, build] : cases) EXPECT_EQ(embedded_build_from(text), build) << text.value_or("<none>");
}

}  // namespace
}  // namespace talvo
