/*
 * Checks the project commands (create, list, get, rename, set head) through JSON bodies in and
 * exact answer text out, with direct SQL to confirm or prepare the rows. Ids and times are
 * generated, so tests read them from the answer to create_project and build their expectations
 * from that. Refused calls must leave the stored project as it was, and an unreadable row must
 * fail the listing. The last test leaves the store aside and checks the time formatting function
 * alone.
 */
#include <chrono>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/ids_and_times.hpp"
#include "store/store_command_test.hpp"

namespace talvo::testing {
namespace {

using nlohmann::json;

class ProjectCommandsTest : public StoreCommandTest {
 protected:
  std::string create(const std::string& name) { return ok("create_project", json{{"name", name}}.dump()); }
};

TEST_F(ProjectCommandsTest, CreateAnswersTheStoredRecordWithAFreshIdAndTime) {
  EXPECT_EQ(ok("list_projects", "{}"), "[]");

  const std::string answer = create("  Spaced \"name\"\n ");
  const json project = json::parse(answer);
  const std::string id = project["id"];
  const std::string created_at = project["created_at"];
  // The fixed 4 and the [89ab] position are the version and variant marks of a random UUID; the
  // hex digits must be lower case.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The fraction is absent or has exactly 3, 6 or 9 digits, and UTC is written as +00:00, not Z.
  // Since listing compares times as text, a different offset spelling would disturb the order.
  EXPECT_TRUE(
      std::regex_match(created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << created_at;
  // Compact, in field order, the name unchanged and no head yet.
  EXPECT_EQ(answer, R"({"id":")" + id + R"(","name":"  Spaced \"name\"\n ","created_at":")" + created_at +
                        R"(","head_node_id":null})");
  EXPECT_EQ(ok("get_project", json{{"id", id}}.dump()), answer);
  EXPECT_EQ(ok("list_projects", "{}"), "[" + answer + "]");

  auto db = file();
  const auto rows = db.rows("SELECT id, name, created_at, head_node_id FROM projects");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], id);
  EXPECT_EQ(rows[0][1], "  Spaced \"name\"\n ");
  EXPECT_EQ(rows[0][2], created_at);
  EXPECT_EQ(rows[0][3], std::nullopt);

  // An empty name is accepted, and each creation gets an id of its own.
  const json empty = json::parse(create(""));
  EXPECT_EQ(empty["name"], "");
  EXPECT_NE(empty["id"], project["id"]);
}

TEST_F(ProjectCommandsTest, ListsNewestFirstByCreatedAtText) {
  const json first = json::parse(create("first"));
  const json second = json::parse(create("second"));
  // Rows stored by another writer with other fraction lengths still sort by time.
  auto db = file();
  // The 2001 times keep these rows behind the two just created. Of the pair, the one with .5 is
  // newer, and as text it is also greater because "." sorts after "+". The head 'n1' names no
  // stored node and is still listed as it stands.
  db.exec(
      "INSERT INTO projects VALUES ('old', 'old', '2001-01-01T00:00:00+00:00', NULL),"
      "('older', 'older', '2001-01-01T00:00:00.5+00:00', 'n1')");
  const json list = json::parse(ok("list_projects", "{}"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], second);
  EXPECT_EQ(list[1], first);
  EXPECT_EQ(list[2]["id"], "older");
  EXPECT_EQ(list[2]["head_node_id"], "n1");
  EXPECT_EQ(list[3]["id"], "old");
}

TEST_F(ProjectCommandsTest, RenameAndSetHeadChangeOnlyTheirColumn) {
  const json project = json::parse(create("draft"));
  const std::string id = project["id"];

  EXPECT_EQ(ok("rename_project", json{{"id", id}, {"name", " final "}}.dump()), "null");
  // The head is stored without checking that such a node exists.
  EXPECT_EQ(ok("set_head", json{{"projectId", id}, {"nodeId", "node-of-nowhere"}}.dump()), "null");
  // Built from the created record, so comparing the whole object also proves that id and
  // created_at survived both calls.
  json expected = project;
  expected["name"] = " final ";
  expected["head_node_id"] = "node-of-nowhere";
  EXPECT_EQ(json::parse(ok("get_project", json{{"id", id}}.dump())), expected);

  // Both an explicit null and a missing nodeId clear the head.
  for (const std::string& clear :
       {R"({"projectId":")" + id + R"(","nodeId":null})", R"({"projectId":")" + id + "\"}"}) {
    // Sets a head before each clearing call; without it the second form would find the column
    // already NULL and prove nothing.
    EXPECT_EQ(ok("set_head", json{{"projectId", id}, {"nodeId", "n"}}.dump()), "null");
    EXPECT_EQ(ok("set_head", clear), "null");
    auto db = file();
    EXPECT_EQ(db.value("SELECT head_node_id FROM projects"), std::nullopt) << clear;
  }

  // Ids that match nothing: null, no failure, nothing changed or created.
  EXPECT_EQ(ok("get_project", R"({"id":"missing"})"), "null");
  EXPECT_EQ(ok("get_project", json{{"id", std::string(id.size(), 'A')}}.dump()), "null");
  EXPECT_EQ(ok("rename_project", R"({"id":"missing","name":"x"})"), "null");
  EXPECT_EQ(ok("set_head", R"({"projectId":"missing","nodeId":"x"})"), "null");
  auto db = file();
  EXPECT_EQ(db.count("projects"), 1);
  EXPECT_EQ(db.value("SELECT name FROM projects"), " final ");
}

TEST_F(ProjectCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  // The valid id goes into the refused rename and set_head bodies, so a command that wrote before
  // checking its arguments would alter this row.
  const std::string id = json::parse(create("keep"))["id"];
  // The message names the argument at fault before the reason. nodeId may be null or missing, but
  // a value of another type is refused and does not clear the head.
  struct Case {
    std::string command, body, text;
  } cases[] = {
      {"create_project", R"({"name":null})",
       "invalid args `name` for command `create_project`: invalid type: null, expected a string"},
      {"create_project", "{}",
       "invalid args `name` for command `create_project`: command create_project missing required key name"},
      {"rename_project", R"({"id":")" + id + R"(","name":7})",
       "invalid args `name` for command `rename_project`: invalid type: integer `7`, expected a string"},
      {"set_head", R"({"projectId":")" + id + R"(","nodeId":5})",
       "invalid args `nodeId` for command `set_head`: invalid type: integer `5`, expected a string"},
      {"set_head", R"({"projectId":")" + id + R"(","nodeId":["n"]})",
       "invalid args `nodeId` for command `set_head`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = app_.call(c.command, c.body);
    EXPECT_EQ(result.status, 400) << c.body;
    EXPECT_EQ(result.body, c.text);
  }
  auto db = file();
  EXPECT_EQ(db.count("projects"), 1);
  EXPECT_EQ(db.value("SELECT name FROM projects"), "keep");
  EXPECT_EQ(db.value("SELECT head_node_id FROM projects"), std::nullopt);
}

TEST_F(ProjectCommandsTest, AnUnreadableRowFailsTheWholeListing) {
  create("fine");
  auto db = file();
  db.exec("INSERT INTO projects (id, name, created_at) VALUES ('bad', 'x', 'y')");
  // The row exists with a readable name first and is then given a blob, which fails on its column
  // type before its content matters.
  db.exec("UPDATE projects SET name = x'ff00' WHERE id = 'bad'");
  auto blob = app_.call("list_projects");
  EXPECT_EQ(blob.status, 400);
  EXPECT_EQ(blob.body, "database error: Invalid column type Blob at index: 1, name: name");
  // Now the type is text but the byte ff can never occur in UTF-8, so the type check passes and
  // the conversion fails. Only the start of that message is compared.
  db.exec("UPDATE projects SET name = CAST(x'ff' AS TEXT) WHERE id = 'bad'");
  auto invalid = app_.call("list_projects");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_TRUE(invalid.body.starts_with("database error: Conversion error from type Text at index: 1")) << invalid.body;
  auto single = app_.call("get_project", R"({"id":"bad"})");
  EXPECT_EQ(single.body, invalid.body);
  // The optional head accepts text or NULL only.
  db.exec("UPDATE projects SET name = 'x', head_node_id = x'00' WHERE id = 'bad'");
  EXPECT_EQ(app_.call("list_projects").body,
            "database error: Invalid column type Blob at index: 3, name: head_node_id");
}

// The fraction takes the fewest of 0, 3, 6 or 9 digits that lose nothing: 120 ms gives .120, and
// 123456700 ns needs all nine because six would drop the last 700 ns.
TEST(ProjectTimesTest, CreatedAtUsesTheShortestExactFraction) {
  using namespace std::chrono;
  const auto second = sys_days(2026y / December / 13) + 14h + 5min + 9s;
  EXPECT_EQ(rfc3339_utc(second), "2026-12-13T14:05:09+00:00");
  EXPECT_EQ(rfc3339_utc(second + 120ms), "2026-12-13T14:05:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(second + 5ms), "2026-12-13T14:05:09.005+00:00");
  EXPECT_EQ(rfc3339_utc(second + 123456us), "2026-12-13T14:05:09.123456+00:00");
  EXPECT_EQ(rfc3339_utc(second + 123456700ns), "2026-12-13T14:05:09.123456700+00:00");
  // This instant is -999999999 ns from the epoch. Seconds must be rounded down, to -1, leaving a
  // fraction of 1 ns; rounding toward zero would give second 0 with a negative fraction.
  EXPECT_EQ(rfc3339_utc(sys_days(1969y / December / 31) + 23h + 59min + 59s + 1ns),
            "1969-12-31T23:59:59.000000001+00:00");
}

}  // namespace
}  // namespace talvo::testing
