#include <chrono>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/ids_and_times.hpp"
#include "store/sqlite_file.hpp"
#include "support/serve_process.hpp"

namespace talvo::testing {
namespace {

using nlohmann::json;

std::string body_of(ServeProcess& app, const std::string& command, const std::string& body) {
  auto result = app.call(command, body);
  EXPECT_EQ(result.status, 200) << command << " " << body << " -> " << result.body;
  EXPECT_EQ(result.content_type, "application/json");
  return result.body;
}

std::string create(ServeProcess& app, const std::string& name) {
  return body_of(app, "create_project", json{{"name", name}}.dump());
}

TEST(ProjectCommandsTest, CreateAnswersTheStoredRecordWithAFreshIdAndTime) {
  ServeProcess app;
  EXPECT_EQ(body_of(app, "list_projects", "{}"), "[]");

  const std::string answer = create(app, "  Spaced \"name\"\n ");
  const json project = json::parse(answer);
  const std::string id = project["id"];
  const std::string created_at = project["created_at"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_TRUE(std::regex_match(created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << created_at;
  // Compact, in field order, the name unchanged and no head yet.
  EXPECT_EQ(answer, R"({"id":")" + id + R"(","name":"  Spaced \"name\"\n ","created_at":")" + created_at +
                        R"(","head_node_id":null})");
  EXPECT_EQ(body_of(app, "get_project", json{{"id", id}}.dump()), answer);
  EXPECT_EQ(body_of(app, "list_projects", "{}"), "[" + answer + "]");

  SqliteFile file(app.data_dir() / "talvo.sqlite");
  const auto rows = file.rows("SELECT id, name, created_at, head_node_id FROM projects");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], id);
  EXPECT_EQ(rows[0][1], "  Spaced \"name\"\n ");
  EXPECT_EQ(rows[0][2], created_at);
  EXPECT_EQ(rows[0][3], std::nullopt);

  const json empty = json::parse(create(app, ""));
  EXPECT_EQ(empty["name"], "");
  EXPECT_NE(empty["id"], project["id"]);
}

TEST(ProjectCommandsTest, ListsNewestFirstByCreatedAtText) {
  ServeProcess app;
  const json first = json::parse(create(app, "first"));
  const json second = json::parse(create(app, "second"));
  // Rows stored by another writer with other fraction lengths still sort by time.
  SqliteFile file(app.data_dir() / "talvo.sqlite");
  file.exec(
      "INSERT INTO projects VALUES ('old', 'old', '2001-01-01T00:00:00+00:00', NULL),"
      "('older', 'older', '2001-01-01T00:00:00.5+00:00', 'n1')");
  const json list = json::parse(body_of(app, "list_projects", "{}"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], second);
  EXPECT_EQ(list[1], first);
  EXPECT_EQ(list[2]["id"], "older");
  EXPECT_EQ(list[2]["head_node_id"], "n1");
  EXPECT_EQ(list[3]["id"], "old");
}

TEST(ProjectCommandsTest, RenameAndSetHeadChangeOnlyTheirColumn) {
  ServeProcess app;
  const json project = json::parse(create(app, "draft"));
  const std::string id = project["id"];

  EXPECT_EQ(body_of(app, "rename_project", json{{"id", id}, {"name", " final "}}.dump()), "null");
  EXPECT_EQ(body_of(app, "set_head", json{{"projectId", id}, {"nodeId", "node-of-nowhere"}}.dump()), "null");
  json expected = project;
  expected["name"] = " final ";
  expected["head_node_id"] = "node-of-nowhere";
  EXPECT_EQ(json::parse(body_of(app, "get_project", json{{"id", id}}.dump())), expected);

  // Both an explicit null and a missing nodeId clear the head.
  for (const std::string& clear : {R"({"projectId":")" + id + R"(","nodeId":null})", R"({"projectId":")" + id + "\"}"}) {
    EXPECT_EQ(body_of(app, "set_head", json{{"projectId", id}, {"nodeId", "n"}}.dump()), "null");
    EXPECT_EQ(body_of(app, "set_head", clear), "null");
    SqliteFile file(app.data_dir() / "talvo.sqlite");
    EXPECT_EQ(file.value("SELECT head_node_id FROM projects"), std::nullopt) << clear;
  }

  // Ids that match nothing: null, no failure, nothing changed or created.
  EXPECT_EQ(body_of(app, "get_project", R"({"id":"missing"})"), "null");
  EXPECT_EQ(body_of(app, "get_project", json{{"id", std::string(id.size(), 'A')}}.dump()), "null");
  EXPECT_EQ(body_of(app, "rename_project", R"({"id":"missing","name":"x"})"), "null");
  EXPECT_EQ(body_of(app, "set_head", R"({"projectId":"missing","nodeId":"x"})"), "null");
  SqliteFile file(app.data_dir() / "talvo.sqlite");
  EXPECT_EQ(file.count("projects"), 1);
  EXPECT_EQ(file.value("SELECT name FROM projects"), " final ");
}

TEST(ProjectCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  ServeProcess app;
  const std::string id = json::parse(create(app, "keep"))["id"];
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
    auto result = app.call(c.command, c.body);
    EXPECT_EQ(result.status, 400) << c.body;
    EXPECT_EQ(result.body, c.text);
  }
  SqliteFile file(app.data_dir() / "talvo.sqlite");
  EXPECT_EQ(file.count("projects"), 1);
  EXPECT_EQ(file.value("SELECT name FROM projects"), "keep");
  EXPECT_EQ(file.value("SELECT head_node_id FROM projects"), std::nullopt);
}

TEST(ProjectCommandsTest, AnUnreadableRowFailsTheWholeListing) {
  ServeProcess app;
  create(app, "fine");
  SqliteFile file(app.data_dir() / "talvo.sqlite");
  file.exec("INSERT INTO projects (id, name, created_at) VALUES ('bad', 'x', 'y')");
  file.exec("UPDATE projects SET name = x'ff00' WHERE id = 'bad'");
  auto blob = app.call("list_projects");
  EXPECT_EQ(blob.status, 400);
  EXPECT_EQ(blob.body, "database error: Invalid column type Blob at index: 1, name: name");
  file.exec("UPDATE projects SET name = CAST(x'ff' AS TEXT) WHERE id = 'bad'");
  auto invalid = app.call("list_projects");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_TRUE(invalid.body.starts_with("database error: Conversion error from type Text at index: 1")) << invalid.body;
  auto single = app.call("get_project", R"({"id":"bad"})");
  EXPECT_EQ(single.body, invalid.body);
  // The optional head accepts text or NULL only.
  file.exec("UPDATE projects SET name = 'x', head_node_id = x'00' WHERE id = 'bad'");
  EXPECT_EQ(app.call("list_projects").body,
            "database error: Invalid column type Blob at index: 3, name: head_node_id");
}

TEST(ProjectCommandsTest, CreatedAtUsesTheShortestExactFraction) {
  using namespace std::chrono;
  const auto second = sys_days(2026y / December / 13) + 14h + 5min + 9s;
  EXPECT_EQ(rfc3339_utc(second), "2026-12-13T14:05:09+00:00");
  EXPECT_EQ(rfc3339_utc(second + 120ms), "2026-12-13T14:05:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(second + 5ms), "2026-12-13T14:05:09.005+00:00");
  EXPECT_EQ(rfc3339_utc(second + 123456us), "2026-12-13T14:05:09.123456+00:00");
  EXPECT_EQ(rfc3339_utc(second + 123456700ns), "2026-12-13T14:05:09.123456700+00:00");
  EXPECT_EQ(rfc3339_utc(sys_days(1969y / December / 31) + 23h + 59min + 59s + 1ns),
            "1969-12-31T23:59:59.000000001+00:00");
}

}  // namespace
}  // namespace talvo::testing
