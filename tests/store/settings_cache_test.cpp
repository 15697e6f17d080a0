/*
 * Runs the settings and cache commands of a live app over HTTP and checks both the answers and the
 * SQLite rows behind them. The fixture gives each test its own app; commands go in as JSON through
 * ok or call, while file() opens a second connection to the same database, to read rows back and
 * to plant ones the commands refuse or would not write. Answers are compared as raw JSON text, so
 * null is the JSON word and a string answer keeps its quotes and escapes.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/store_command_test.hpp"

namespace talvo::testing {
namespace {

using nlohmann::json;

// Compared with the whole response body, so it must match the app's wording to the letter; the
// body is this bare text, not a quoted JSON string.
constexpr const char* kRefusal = "That setting belongs to the account and cannot be changed from here.";

// Whole seconds since 1970, the unit of fetched_at, so a stored time can be held between two
// readings of this.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Takes json where the base class takes text. The ok here hides the inherited one, hence the
// qualified call inside it. A test that cares how a number is spelled bypasses both and hands its
// text to app_.call.
class SettingsCacheTest : public StoreCommandTest {
 protected:
  IpcResult call(const std::string& command, const json& body) { return app_.call(command, body.dump()); }
  std::string ok(const std::string& command, const json& body) { return StoreCommandTest::ok(command, body.dump()); }
  // Gives null when no row exists, otherwise a two-element array: the value, then whether it is
  // still fresh.
  std::string cache_get(const std::string& key, long long ttl) {
    return ok("cache_get", {{"key", key}, {"ttlSecs", ttl}});
  }
};

TEST_F(SettingsCacheTest, SettingsAreSetReadReplacedAndDeleted) {
  EXPECT_EQ(ok("get_setting", {{"key", "local_tools"}}), "null");
  EXPECT_EQ(ok("set_setting", {{"key", "local_tools"}, {"value", "allowed"}}), "null");
  EXPECT_EQ(ok("get_setting", {{"key", "local_tools"}}), "\"allowed\"");
  // Mixes quotes, a backslash, a newline, a tab and a control byte, each of which JSON has to
  // escape in the answer.
  const std::string tricky = "{\"a\": \"q\\\"\"}\n\tline2 \x01";
  EXPECT_EQ(ok("set_setting", {{"key", "local_tools"}, {"value", tricky}}), "null");
  const std::string answer = ok("get_setting", {{"key", "local_tools"}});
  EXPECT_EQ(answer, R"("{\"a\": \"q\\\"\"}\n\tline2 \u0001")");
  EXPECT_EQ(json::parse(answer), tricky);  // a string holding the JSON text, never a nested value
  // The column holds the unescaped text, so escaping belongs to the answer alone. A single row
  // also proves that the second set replaced the first.
  EXPECT_EQ(file().rows("SELECT key, value FROM settings"), (std::vector<SqliteFile::Row>{{"local_tools", tricky}}));

  // An empty key is an ordinary key, and an empty value reads back as an empty string rather than
  // null, which keeps it distinct from a key that was never set.
  EXPECT_EQ(ok("set_setting", {{"key", ""}, {"value", ""}}), "null");
  EXPECT_EQ(ok("get_setting", {{"key", ""}}), "\"\"");
  EXPECT_EQ(ok("set_setting", {{"key", "Local_tools"}, {"value", "x"}}), "null");
  // The rows are local_tools, the empty key and Local_tools: keys that differ in case are
  // separate.
  EXPECT_EQ(file().count("settings"), 3);

  EXPECT_EQ(ok("delete_setting", {{"key", "local_tools"}}), "null");
  EXPECT_EQ(ok("get_setting", {{"key", "local_tools"}}), "null");
  // Deleting an absent key succeeds and removes nothing; the empty key and Local_tools remain.
  EXPECT_EQ(ok("delete_setting", {{"key", "never-set"}}), "null");
  EXPECT_EQ(file().count("settings"), 2);
}

TEST_F(SettingsCacheTest, ReservedKeysAreRefusedAndTheirRowsStay) {
  // Planted through SQL because set_setting and cache_put refuse these keys.
  file().exec(
      "INSERT INTO settings VALUES ('api:live', '1'), ('preview:session', '{}'), ('pending:', 'p'),"
      "('onboarding:u1', '{\"done\":true}');"
      "INSERT INTO cache VALUES ('api:config', '{\"c\":1}', 100), ('api:brain:u1', 'b', 100)");
  const auto settings_before = file().rows("SELECT * FROM settings ORDER BY key");
  const auto cache_before = file().rows("SELECT * FROM cache ORDER BY key");

  // Covers bare prefixes, keys with a planted row and keys without one, such as
  // pending:email-challenge, so the refusal cannot depend on whether a row exists.
  for (const std::string key :
       {"api:live", "api:", "preview:", "preview:session", "pending:", "pending:email-challenge",
        "onboarding:", "onboarding:u1", "api:config", "api:brain:u1"}) {
    // Each key goes to the commands of both tables, 10 keys by 6 commands, so a key planted in
    // settings is refused by the cache commands too, and the other way round.
    const std::pair<std::string, json> calls[] = {
        {"get_setting", {{"key", key}}},
        {"set_setting", {{"key", key}, {"value", "hacked"}}},
        {"delete_setting", {{"key", key}}},
        {"cache_get", {{"key", key}, {"ttlSecs", 60}}},
        {"cache_put", {{"key", key}, {"value", "hacked"}}},
        {"cache_age", {{"key", key}}},
    };
    for (const auto& [command, body] : calls) {
      auto result = call(command, body);
      EXPECT_EQ(result.status, 400) << command << " " << key;
      EXPECT_EQ(result.body, kRefusal) << command << " " << key;
    }
  }
  EXPECT_EQ(file().rows("SELECT * FROM settings ORDER BY key"), settings_before);
  EXPECT_EQ(file().rows("SELECT * FROM cache ORDER BY key"), cache_before);
}

// Each key misses a reserved prefix in some way: letter case, no colon, an extra letter, or text
// in front of it. Matching here is therefore case-sensitive and anchored at the start, unlike the
// sparing done by cache_clear.
TEST_F(SettingsCacheTest, KeysThatOnlyResembleAReservedPrefixAreOrdinary) {
  for (const std::string key : {"API:live", "Api:config", "api", "apis:x", " api:x", "preview", "Pending:x",
                                "onboardingu1", "xapi:", "agent:p1", "templates.mine"}) {
    EXPECT_EQ(ok("set_setting", {{"key", key}, {"value", "v"}}), "null") << key;
    EXPECT_EQ(ok("get_setting", {{"key", key}}), "\"v\"") << key;
    EXPECT_EQ(ok("delete_setting", {{"key", key}}), "null") << key;
    EXPECT_EQ(ok("get_setting", {{"key", key}}), "null") << key;
    EXPECT_EQ(ok("cache_put", {{"key", key}, {"value", "c"}}), "null") << key;
    EXPECT_EQ(cache_get(key, 600), "[\"c\",true]") << key;
  }
}

TEST_F(SettingsCacheTest, BadSettingArgumentsChangeNothing) {
  ok("set_setting", {{"key", "k"}, {"value", "kept"}});
  // A null is not taken as a delete, and 3 is not turned into text. An absent value gets a
  // different message from a null one, and the argument at fault is named in each.
  const std::pair<json, std::string> cases[] = {
      {{{"key", "k"}, {"value", nullptr}},
       "invalid args `value` for command `set_setting`: invalid type: null, expected a string"},
      {{{"key", "k"}, {"value", 3}},
       "invalid args `value` for command `set_setting`: invalid type: integer `3`, expected a string"},
      {{{"key", "k"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {{{"key", json::array({"k"})}, {"value", "x"}},
       "invalid args `key` for command `set_setting`: invalid type: sequence, expected a string"},
  };
  for (const auto& [body, text] : cases) {
    auto result = call("set_setting", body);
    EXPECT_EQ(result.status, 400) << body.dump();
    EXPECT_EQ(result.body, text);
  }
  EXPECT_EQ(file().rows("SELECT key, value FROM settings"), (std::vector<SqliteFile::Row>{{"k", "kept"}}));
}

TEST_F(SettingsCacheTest, AStoredValueThatIsNotTextFailsTheRead) {
  // The two settings rows fail at different stages. x'00' has the wrong column type; the cast
  // makes c328 pass as text, but c3 opens a two-byte UTF-8 sequence that 28 cannot continue, so
  // decoding fails.
  file().exec(
      "INSERT INTO settings VALUES ('blob', x'00'), ('bytes', CAST(x'c328' AS TEXT));"
      "INSERT INTO cache VALUES ('blob', x'00', 1)");
  EXPECT_EQ(call("get_setting", {{"key", "blob"}}).body,
            "database error: Invalid column type Blob at index: 0, name: value");
  EXPECT_EQ(call("get_setting", {{"key", "bytes"}}).body,
            "database error: Conversion error from type Text at index: 0, name: value, invalid UTF-8");
  EXPECT_EQ(call("cache_get", {{"key", "blob"}, {"ttlSecs", 1}}).body,
            "database error: Invalid column type Blob at index: 0, name: value");
  // The failure leaves the database usable.
  EXPECT_EQ(ok("set_setting", {{"key", "blob"}, {"value", "text now"}}), "null");
  EXPECT_EQ(ok("get_setting", {{"key", "blob"}}), "\"text now\"");
}

TEST_F(SettingsCacheTest, CacheFreshnessIsDecidedByAgeAtEachRead) {
  EXPECT_EQ(cache_get("catalog:x", 60), "null");
  // Taken before the put, so the stored time must lie between this reading and the one after it.
  const long long before = now_seconds();
  EXPECT_EQ(ok("cache_put", {{"key", "catalog:x"}, {"value", "line1\n\"two\""}}), "null");
  const long long stored = std::stoll(*file().value("SELECT fetched_at FROM cache"));
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, now_seconds());
  EXPECT_EQ(cache_get("catalog:x", 60), R"(["line1\n\"two\"",true])");
  // Fresh means an age strictly below the ttl: with ttl 0, even an age of 0 is stale. The stale
  // value is still returned, with false beside it.
  EXPECT_EQ(cache_get("catalog:x", 0), R"(["line1\n\"two\"",false])");

  // Age 60 with ttl 60 is stale, the exact boundary. Age 59 has ttl 62 so that two clock ticks
  // between update and read still give 61, which is fresh. For the smallest fetched_at the age is
  // capped at the largest integer, which is not below an equal ttl; a wrapped, negative age would
  // look fresh.
  struct Case {
    std::string fetched_at;
    long long ttl;
    bool fresh;
  } cases[] = {
      {"strftime('%s','now') - 60", 60, false},
      {"strftime('%s','now') - 59", 62, true},
      {"strftime('%s','now') + 3600", 0, true},                // dated in the future: a negative age
      {"-9223372036854775808", 9223372036854775807LL, false},  // the age saturates instead of wrapping
      {"9223372036854775807", 0, true},
      {"0", 9007199254740991LL, true},
  };
  for (const auto& c : cases) {
    // fetched_at is pasted in as an SQL expression, so SQLite works out the time just before the
    // read. No WHERE is needed, as the table holds one row.
    file().exec("UPDATE cache SET fetched_at = " + c.fetched_at);
    EXPECT_EQ(cache_get("catalog:x", c.ttl), c.fresh ? R"(["line1\n\"two\"",true])" : R"(["line1\n\"two\"",false])")
        << c.fetched_at << " ttl " << c.ttl;
  }

  // A second put replaces the value and moves fetched_at to now.
  file().exec("UPDATE cache SET fetched_at = 0");
  ok("cache_put", {{"key", "catalog:x"}, {"value", "v2"}});
  EXPECT_GE(std::stoll(*file().value("SELECT fetched_at FROM cache")), before);
  EXPECT_EQ(cache_get("catalog:x", 600), R"(["v2",true])");
  EXPECT_EQ(file().count("cache"), 1);

  // This text cannot become a number, so it stays text in the column and the read fails on
  // fetched_at, at index 1, rather than on the value.
  file().exec("UPDATE cache SET fetched_at = 'yesterday'");
  auto broken = call("cache_get", {{"key", "catalog:x"}, {"ttlSecs", 60}});
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, "database error: Invalid column type Text at index: 1, name: fetched_at");
}

TEST_F(SettingsCacheTest, CacheAgeIsTheRowsAgeInWholeSecondsAtEachRead) {
  EXPECT_EQ(ok("cache_age", {{"key", "catalog:x"}}), "null");
  ok("cache_put", {{"key", "catalog:x"}, {"value", "v"}});
  const long long fresh = std::stoll(ok("cache_age", {{"key", "catalog:x"}}));
  EXPECT_GE(fresh, 0);
  // Allows for one tick of the clock between the put and the read.
  EXPECT_LE(fresh, 1);
  struct Case {
    std::string fetched_at;
    std::string age;  // empty: checked as a range below
  } cases[] = {
      {"strftime('%s','now') - 86400", ""},
      {"-9223372036854775808", "9223372036854775807"},  // saturates as cache_get's freshness does
      {"9223372036854775807", ""},
  };
  for (const auto& c : cases) {
    file().exec("UPDATE cache SET fetched_at = " + c.fetched_at);
    const std::string age = ok("cache_age", {{"key", "catalog:x"}});
    if (!c.age.empty()) {
      EXPECT_EQ(age, c.age) << c.fetched_at;
    } else if (c.fetched_at.starts_with("strftime")) {
      EXPECT_GE(std::stoll(age), 86400);
      EXPECT_LE(std::stoll(age), 86401);
    } else {
      // Now minus the largest integer still fits in 64 bits, so this age is a true negative number
      // and is not capped.
      EXPECT_LT(std::stoll(age), 0) << "dated in the future: a negative age";
    }
  }
  // The table still holds catalog:x, so null here shows that the lookup goes by key.
  EXPECT_EQ(ok("cache_age", {{"key", "catalog:other"}}), "null");
}

TEST_F(SettingsCacheTest, CacheGetRefusesAgesThatAreNotWholeNonNegativeNumbers) {
  ok("cache_put", {{"key", "k"}, {"value", "v"}});
  // Sent as raw text to keep the number's spelling. 60.0 is refused although its value is whole,
  // and "60" although it reads as a number; a missing ttlSecs has no default.
  for (const std::string body :
       {R"({"key":"k","ttlSecs":2.5})", R"({"key":"k","ttlSecs":60.0})", R"({"key":"k","ttlSecs":"60"})",
        R"({"key":"k"})", R"({"key":"k","ttlSecs":-1})", R"({"key":"k","ttlSecs":-9223372036854775808})"}) {
    auto result = app_.call("cache_get", body);
    EXPECT_EQ(result.status, 400) << body;
    EXPECT_TRUE(result.body.starts_with("invalid args `ttlSecs` for command `cache_get`: ")) << result.body;
  }
  EXPECT_EQ(
      app_.call("cache_get", R"({"key":"k","ttlSecs":-1})").body,
      "invalid args `ttlSecs` for command `cache_get`: invalid value: integer `-1`, expected a non-negative integer");
}

// Sparing ignores letter case, so API:x survives a clear even though the other commands treat such
// a key as ordinary. The colon and the position still count: apix, api and 'x api:' are removed.
TEST_F(SettingsCacheTest, CacheClearSparesReservedPrefixesInAnyLetterCase) {
  file().exec(
      "INSERT INTO cache VALUES ('api:config', 'c', 1), ('API:x', 'c', 1), ('Pending:y', 'c', 1),"
      "('onboarding:u', 'c', 1), ('PREVIEW:z', 'c', 1), ('catalog:x', 'c', 1), ('apix', 'c', 1),"
      "('api', 'c', 1), ('', 'c', 1), ('x api:', 'c', 1)");
  file().exec("INSERT INTO settings VALUES ('local_tools', 'allowed')");
  EXPECT_EQ(ok("cache_clear", json::object()), "null");
  // Expected in byte order, where capitals sort before small letters: API:x, PREVIEW:z, Pending:y,
  // then the lower-case keys.
  EXPECT_EQ(file().rows("SELECT key FROM cache ORDER BY key"),
            (std::vector<SqliteFile::Row>{{"API:x"}, {"PREVIEW:z"}, {"Pending:y"}, {"api:config"}, {"onboarding:u"}}));
  EXPECT_EQ(file().count("settings"), 1);
  // A second clear finds nothing left to remove and still succeeds; the five spared rows stay.
  EXPECT_EQ(ok("cache_clear", json::object()), "null");
  EXPECT_EQ(file().count("cache"), 5);
}

}  // namespace
}  // namespace talvo::testing
