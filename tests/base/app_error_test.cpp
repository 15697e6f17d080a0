#include <cerrno>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/strict_json.hpp"
#include "base/app_error.hpp"
#include "base/json_text.hpp"
#include "platform/vault.hpp"
#include "store/database.hpp"

namespace talvo {
namespace {

TEST(AppErrorTest, DisplayTextsCarryTheVariantPrefix) {
  struct Case {
    AppError error;
    std::string text;
  };
  const Case cases[] = {
      {AppError::msg("Unknown provider."), "Unknown provider."},
      {AppError(HttpFailure{HttpFailure::Kind::Request, 0, {}, "http://127.0.0.1:9/api/me", "refused"}),
       "http error: error sending request for url (http://127.0.0.1:9/api/me)"},
      {AppError(HttpFailure{HttpFailure::Kind::Status, 503, "Service Unavailable", "https://x.test/a", {}}),
       "http error: HTTP status server error (503 Service Unavailable) for url (https://x.test/a)"},
      {AppError(HttpFailure{HttpFailure::Kind::Status, 404, "", "https://x.test/a", {}}),
       "http error: HTTP status client error (404 Not Found) for url (https://x.test/a)"},
      {AppError(HttpFailure{HttpFailure::Kind::Status, 404, "Nope \"x\"", std::nullopt, {}}),
       "http error: HTTP status client error (404 Nope \\\"x\\\")"},
      {AppError(HttpFailure{HttpFailure::Kind::Status, 599, "", std::nullopt, {}}),
       "http error: HTTP status server error (599 <unknown status code>)"},
      {AppError(DbFailure{0, "Query returned no rows"}), "database error: Query returned no rows"},
      {AppError(IoFailure::from_errno(EACCES)), "io error: Permission denied (os error 13)"},
      {AppError(IoFailure{0, "entity not found"}), "io error: entity not found"},
      {AppError(JsonFailure{"missing field `id`", 0, 0}), "json error: missing field `id`"},
      {AppError(KeychainFailure{"No matching entry found in secure storage"}),
       "keychain error: No matching entry found in secure storage"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display_text(), c.text);
}

TEST(AppErrorTest, CodesNameWhatFailedWithoutReadingTheText) {
  struct Case {
    AppError error;
    std::string code;
  };
  const Case cases[] = {
      {AppError::msg("Unknown provider."), "message"},
      {AppError::msg("No space left on device (os error 28)"), "message"},
      {AppError::msg("Unknown provider.", "unknown_provider"), "unknown_provider"},
      {AppError(HttpFailure{HttpFailure::Kind::Status, 503, "", std::nullopt, {}}), "http"},
      {AppError(DbFailure{SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: nodes.id"}), "database"},
      {AppError(DbFailure{SQLITE_FULL, "database or disk is full"}), "disk_full"},
      {AppError(IoFailure::from_errno(ENOSPC)), "disk_full"},
      {AppError(IoFailure::from_errno(EACCES)), "io"},
      {AppError(JsonFailure{"missing field `id`", 0, 0}), "json"},
      {AppError(KeychainFailure{"No matching entry found in secure storage"}), "keychain"},
      {vault_unreachable("Cannot autolaunch D-Bus without X11 $DISPLAY"), "keyring_unavailable"},
      {vault_store_failure("Cannot get secret of a locked object"), "keyring_locked"},
      {vault_store_failure("The collection is LOCKED."), "keyring_locked"},
      {vault_store_failure("the item was not stored"), "keychain"},
      {vault_store_failure("Cannot get secret of an unlocked object"), "keychain"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.code(), c.code) << c.error.display_text();
}

TEST(AppErrorTest, ErrorToTextIsTheBareTextAsAJsonString) {
  EXPECT_EQ(error_to_text(AppError::msg("Unknown provider.")), "\"Unknown provider.\"");
  EXPECT_EQ(error_to_text(AppError::msg("say \"hi\"\n")), R"("say \"hi\"\n")");
}

TEST(AppErrorTest, CauseIsTheWrappedFailureAndMsgHasNone) {
  const AppError db(DbFailure{2067, "UNIQUE constraint failed: nodes.id"});
  ASSERT_NE(db.cause<DbFailure>(), nullptr);
  EXPECT_EQ(db.cause<DbFailure>()->code, 2067);
  const AppError msg = AppError::msg("x");
  EXPECT_EQ(msg.cause<DbFailure>(), nullptr);
  EXPECT_EQ(msg.kind(), AppError::Kind::Msg);
}

TEST(AppErrorTest, SqliteUniqueConstraintNamesTableAndColumn) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE nodes (id TEXT PRIMARY KEY); INSERT INTO nodes VALUES ('a');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  const int rc = sqlite3_exec(db, "INSERT INTO nodes VALUES ('a')", nullptr, nullptr, nullptr);
  EXPECT_EQ(AppError(sqlite_failure(db, rc)).display_text(), "database error: UNIQUE constraint failed: nodes.id");
  sqlite3_close(db);
}

TEST(JsonTextTest, ReaderFailuresNameThePosition) {
  struct Case {
    std::string input;
    std::string text;
  };
  const Case cases[] = {
      {"", "json error: EOF while parsing a value at line 1 column 0"},
      {"{\"a\":", "json error: EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1}x", "json error: trailing characters at line 1 column 8"},
      // The reader stops at a NUL byte; what stands there is still trailing text, like any other byte.
      {std::string("123\0", 4), "json error: trailing characters at line 1 column 4"},
      {std::string("{\"a\":1}\0{}", 10), "json error: trailing characters at line 1 column 8"},
      {std::string("[1,\n2]\0", 7), "json error: trailing characters at line 2 column 3"},
      {"\n  ?", "json error: expected value at line 2 column 3"},
      // Too large for a double: refused like any other fault, never thrown past the reader.
      {"{\"key\":1e999}", "json error: number out of range at line 1 column 12"},
      {"[0,\n-4e12342]", "json error: number out of range at line 2 column 8"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error().display_text(), c.text) << c.input;
  }
}

TEST(JsonTextTest, StrictReadersRefuseNumbersTooLargeForADouble) {
  for (const char* input : {"1e999", "{\"build\":4e12342}", "[-1.5e477580]"}) {
    EXPECT_FALSE(parse_json_no_duplicates(input)) << input;
    EXPECT_FALSE(parse_strict_object(input)) << input;
  }
  EXPECT_EQ(parse_strict_object("{\"a\":1e400}").error().display_text(),
            "json error: number out of range at line 1 column 10");
}

TEST(JsonTextTest, DescribesUnexpectedValuesByKind) {
  EXPECT_EQ(describe_unexpected(Json::parse("60.0")), "floating point `60.0`");
  EXPECT_EQ(describe_unexpected(Json::parse("1e3")), "floating point `1000.0`");
  EXPECT_EQ(describe_unexpected(Json::parse("0.1")), "floating point `0.1`");
  EXPECT_EQ(describe_unexpected(Json::parse("-5")), "integer `-5`");
  EXPECT_EQ(describe_unexpected(Json::parse("\"a\\\"b\"")), "string \"a\\\"b\"");
  EXPECT_EQ(describe_unexpected(Json::parse("null")), "null");
  EXPECT_EQ(describe_unexpected(Json::parse("true")), "boolean `true`");
  EXPECT_EQ(describe_unexpected(Json::parse("[]")), "sequence");
  EXPECT_EQ(describe_unexpected(Json::parse("{}")), "map");
}

}  // namespace
}  // namespace talvo
