#pragma once
#include <string>

#include <gtest/gtest.h>

#include "store/sqlite_file.hpp"
#include "support/serve_process.hpp"

namespace talvo::testing {

// A fresh app over the browser transport per test, with its database file at hand.
class StoreCommandTest : public ::testing::Test {
 protected:
  // The answer of a call that must succeed.
  std::string ok(const std::string& command, const std::string& body) {
    auto result = app_.call(command, body);
    EXPECT_EQ(result.status, 200) << command << " " << body << " -> " << result.body;
    EXPECT_EQ(result.content_type, "application/json") << command;
    return result.body;
  }
  SqliteFile file() { return SqliteFile(app_.data_dir() / "talvo.sqlite"); }

  ServeProcess app_;
};

}  // namespace talvo::testing
