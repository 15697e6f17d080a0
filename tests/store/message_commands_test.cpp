#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/store_command_test.hpp"

namespace talvo::testing {
namespace {

using nlohmann::json;

class MessageCommandsTest : public StoreCommandTest {
 protected:
  std::string get(const std::string& id) { return ok("get_message", json{{"id", id}}.dump()); }

  static json message(const std::string& id, const std::string& project = "p1",
                      const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    return json{{"id", id}, {"project_id", project}, {"role", "user"}, {"content", "hi"}, {"created_at", created_at}};
  }
  std::string insert(const json& m) { return ok("insert_message", json{{"message", m}}.dump()); }
};

TEST_F(MessageCommandsTest, TextsComeBackExactlyAsStored) {
  const std::string body =
      R"({"message":{"meta_json":"not json {","created_at":"t1","plan_json":"","content":"q\"b\\ \n\r\t\b\f \u0001 ü 😀",)"
      R"("role":"narrator","project_id":"p1","id":"m1","extra":[1,{"a":null}]}})";
  EXPECT_EQ(ok("insert_message", body), "null");
  const std::string expected =
      R"({"id":"m1","project_id":"p1","role":"narrator","content":"q\"b\\ \n\r\t\b\f \u0001 ü 😀","plan_json":"",)"
      R"("created_at":"t1","meta_json":"not json {"})";
  EXPECT_EQ(get("m1"), expected);
  EXPECT_EQ(ok("list_messages", R"({"projectId":"p1"})"), "[" + expected + "]");
  auto db = file();
  const auto row = db.rows("SELECT content, plan_json, meta_json FROM messages")[0];
  EXPECT_EQ(row[0], "q\"b\\ \n\r\t\b\f \x01 \xC3\xBC \xF0\x9F\x98\x80");
  EXPECT_EQ(row[1], "");
  EXPECT_EQ(row[2], "not json {");
}

TEST_F(MessageCommandsTest, MissingAndNullOptionalTextsAreNull) {
  json with_nulls = message("m2");
  with_nulls["plan_json"] = nullptr;
  with_nulls["meta_json"] = nullptr;
  insert(message("m1"));
  insert(with_nulls);
  const std::string m1 = R"({"id":"m1","project_id":"p1","role":"user","content":"hi","plan_json":null,)"
                         R"("created_at":"2026-01-01T00:00:00+00:00","meta_json":null})";
  EXPECT_EQ(get("m1"), m1);
  EXPECT_EQ(json::parse(get("m2"))["plan_json"], nullptr);
  EXPECT_EQ(file().value("SELECT count(*) FROM messages WHERE plan_json IS NULL AND meta_json IS NULL"), "2");
  EXPECT_EQ(get("nope"), "null");
}

TEST_F(MessageCommandsTest, RefusedMessagesNameTheFaultAndStoreNothing) {
  auto edit = [](std::initializer_list<std::pair<const char*, json>> set, std::initializer_list<const char*> drop) {
    json m = message("m1");
    for (const auto& [k, v] : set) m[k] = v;
    for (const char* k : drop) m.erase(k);
    return json{{"message", m}}.dump();
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"message":null})", "invalid type: null, expected struct Message"},
      {R"({"message":true})", "invalid type: boolean `true`, expected struct Message"},
      {R"({"message":3})", "invalid type: integer `3`, expected struct Message"},
      {edit({}, {"role", "created_at"}), "missing field `role`"},
      {edit({{"id", 7}}, {"project_id"}), "invalid type: integer `7`, expected a string"},
      {edit({{"project_id", nullptr}}, {}), "invalid type: null, expected a string"},
      {edit({{"projectId", "p1"}}, {"project_id"}), "missing field `project_id`"},
      {edit({{"plan_json", json::object()}}, {}), "invalid type: map, expected a string"},
      {edit({{"meta_json", 1.5}}, {}), "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& [body, reason] : cases) {
    for (const std::string command : {"insert_message", "update_message"}) {
      auto result = app_.call(command, body);
      EXPECT_EQ(result.status, 400) << body;
      EXPECT_EQ(result.body, "invalid args `message` for command `" + command + "`: " + reason) << body;
    }
  }
  EXPECT_EQ(file().count("messages"), 0);
}

TEST_F(MessageCommandsTest, DuplicateIdFailsAndKeepsTheFirst) {
  insert(message("m1"));
  json again = message("m1");
  again["content"] = "changed";
  auto result = app_.call("insert_message", json{{"message", again}}.dump());
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(result.body, "database error: UNIQUE constraint failed: messages.id");
  EXPECT_EQ(file().value("SELECT content FROM messages"), "hi");
}

TEST_F(MessageCommandsTest, UpdateReplacesEverythingButTheId) {
  json first = message("m1", "p1", "2026-01-01T00:00:01+00:00");
  first["plan_json"] = "{\"steps\":[]}";
  first["meta_json"] = "{}";
  insert(first);
  insert(message("m2", "p1", "2026-01-01T00:00:02+00:00"));

  // Moving m1 later in time, then to another project; absent optional texts clear the stored ones.
  json moved = message("m1", "p1", "2026-01-01T00:00:03+00:00");
  moved["role"] = "assistant";
  moved["content"] = "";
  EXPECT_EQ(ok("update_message", json{{"message", moved}}.dump()), "null");
  EXPECT_EQ(ok("list_messages", R"({"projectId":"p1"})"), "[" + get("m2") + "," + get("m1") + "]");
  EXPECT_EQ(get("m1"), R"({"id":"m1","project_id":"p1","role":"assistant","content":"","plan_json":null,)"
                       R"("created_at":"2026-01-01T00:00:03+00:00","meta_json":null})");
  moved["project_id"] = "p2";
  ok("update_message", json{{"message", moved}}.dump());
  EXPECT_EQ(ok("list_messages", R"({"projectId":"p1"})"), "[" + get("m2") + "]");
  EXPECT_EQ(ok("list_messages", R"({"projectId":"p2"})"), "[" + get("m1") + "]");

  EXPECT_EQ(ok("update_message", json{{"message", message("ghost")}}.dump()), "null");
  EXPECT_EQ(file().count("messages"), 2);
}

TEST_F(MessageCommandsTest, UpdateMetaChangesOnlyMetaJson) {
  insert(message("m1"));
  const std::string before = get("m1");
  EXPECT_EQ(ok("update_message_meta", R"({"id":"m1","metaJson":""})"), "null");
  EXPECT_EQ(file().value("SELECT meta_json FROM messages"), "");
  EXPECT_EQ(ok("update_message_meta", R"({"id":"m1","metaJson":"{broken"})"), "null");
  json expected = json::parse(before);
  expected["meta_json"] = "{broken";
  EXPECT_EQ(json::parse(get("m1")), expected);

  auto refused = app_.call("update_message_meta", R"({"id":"m1","metaJson":null})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "invalid args `metaJson` for command `update_message_meta`: invalid type: null, expected a string");
  EXPECT_EQ(ok("update_message_meta", R"({"id":"ghost","metaJson":"{}"})"), "null");
  EXPECT_EQ(file().count("messages"), 1);
  EXPECT_EQ(file().value("SELECT meta_json FROM messages"), "{broken");
}

TEST_F(MessageCommandsTest, MessagesOfOneTimeComeInTheOrderTheyWereWritten) {
  for (const char* id : {"m", "b", "z", "a"}) insert(message(id, "p1", "2026-01-01T00:00:01+00:00"));
  const json list = json::parse(ok("list_messages", R"({"projectId":"p1"})"));
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"m", "b", "z", "a"}));
}

TEST_F(MessageCommandsTest, ListsInCreatedAtTextOrderAndFailsWholeOnABadRow) {
  EXPECT_EQ(ok("list_messages", R"({"projectId":"p1"})"), "[]");
  insert(message("b", "p1", "2026-01-01T00:00:01.5+00:00"));
  insert(message("a", "p1", "2026-01-01T00:00:01+00:00"));
  insert(message("x", "p9", "2000"));
  const json list = json::parse(ok("list_messages", R"({"projectId":"p1"})"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[1]["id"], "b");

  file().exec("UPDATE messages SET role = x'00' WHERE id = 'b'");
  auto whole = app_.call("list_messages", R"({"projectId":"p1"})");
  EXPECT_EQ(whole.status, 400);
  EXPECT_EQ(whole.body, "database error: Invalid column type Blob at index: 2, name: role");
  EXPECT_EQ(app_.call("get_message", R"({"id":"b"})").body, whole.body);
  file().exec("UPDATE messages SET role = 'user', meta_json = x'7b7d' WHERE id = 'b'");
  EXPECT_EQ(app_.call("get_message", R"({"id":"b"})").body,
            "database error: Invalid column type Blob at index: 6, name: meta_json");
}

TEST_F(MessageCommandsTest, PagesComeNewestFirstInStoreOrderReachingBackForNamedMembers) {
  struct Case {
    const char* id;
    const char* meta;  // null for none
  };
  const Case cases[] = {
      {"m1", nullptr},
      {"m2", R"({"ask":{"question":"q"}})"},
      {"m3", R"({"job":{"status":"done"}})"},
      {"m4", nullptr},
      {"m5", R"({"ask":"broken")"},
      {"m6", nullptr},
      {"m7", R"({"x":1})"},
      {"m8", nullptr},
  };
  int second = 0;
  for (const auto& c : cases) {
    json m = message(c.id, "p1", "2026-01-01T00:00:0" + std::to_string(second++) + "+00:00");
    if (c.meta) m["meta_json"] = c.meta;
    insert(m);
  }
  insert(message("elsewhere", "p2", "2027-01-01T00:00:00+00:00"));
  using Ids = std::vector<std::string>;
  const auto page = [&](const json& before, int count, const json& reach) {
    const json answer = json::parse(ok(
        "list_messages", json{{"projectId", "p1"}, {"beforeId", before}, {"count", count}, {"reach", reach}}.dump()));
    Ids ids;
    for (const auto& m : answer) ids.push_back(m["id"]);
    return ids;
  };
  const json none = json::array();
  EXPECT_EQ(page(nullptr, 3, none), (Ids{"m6", "m7", "m8"}));
  EXPECT_EQ(page("m6", 3, none), (Ids{"m3", "m4", "m5"}));
  EXPECT_EQ(page("m3", 3, none), (Ids{"m1", "m2"}));
  EXPECT_EQ(page("m1", 3, none), Ids{});
  EXPECT_EQ(page("elsewhere", 3, none), Ids{});
  EXPECT_EQ(page("gone", 3, none), Ids{});
  // Reaching back: to the newest message holding each member (a broken meta holds none).
  EXPECT_EQ(page(nullptr, 2, {"ask"}), (Ids{"m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
  EXPECT_EQ(page(nullptr, 2, {"job"}), (Ids{"m3", "m4", "m5", "m6", "m7", "m8"}));
  EXPECT_EQ(page(nullptr, 2, {"x", "nowhere"}), (Ids{"m7", "m8"}));
  EXPECT_EQ(page("m3", 1, {"ask", "job"}), (Ids{"m2"}));
  EXPECT_EQ(page(nullptr, 0, none), Ids{});
  // Every member as list_messages gives it.
  const json listed = json::parse(ok("list_messages", R"({"projectId":"p1"})"));
  EXPECT_EQ(json::parse(ok("list_messages", R"({"projectId":"p1","count":100})")), listed);
  EXPECT_EQ(json::parse(ok("list_messages", R"({"projectId":"p1","count":null,"beforeId":"m3"})")), listed);
  for (const char* bad : {"-1", "1.5", "\"2\"", "true"}) {
    EXPECT_EQ(app_.call("list_messages", std::string(R"({"projectId":"p1","count":)") + bad + "}").status, 400) << bad;
  }
  // From the first message on, after a cursor: `beforeId` and a reach do not apply.
  const auto first = [&](const json& after, int count) {
    const json answer = json::parse(ok("list_messages", json{{"projectId", "p1"},
                                                             {"count", count},
                                                             {"oldest", true},
                                                             {"afterId", after},
                                                             {"beforeId", "m6"},
                                                             {"reach", {"ask"}}}
                                                            .dump()));
    Ids ids;
    for (const auto& m : answer) ids.push_back(m["id"]);
    return ids;
  };
  EXPECT_EQ(first(nullptr, 3), (Ids{"m1", "m2", "m3"}));
  EXPECT_EQ(first("m3", 3), (Ids{"m4", "m5", "m6"}));
  EXPECT_EQ(first("m6", 3), (Ids{"m7", "m8"}));
  EXPECT_EQ(first("m8", 3), Ids{});
  EXPECT_EQ(first("elsewhere", 3), Ids{});
  EXPECT_EQ(first("gone", 3), Ids{});
  EXPECT_EQ(first(nullptr, 0), Ids{});
  EXPECT_EQ(first(nullptr, 100).size(), 8u);
  EXPECT_EQ(json::parse(ok("list_messages", R"({"projectId":"p1","count":2,"oldest":false})")),
            json::parse(ok("list_messages", R"({"projectId":"p1","count":2})")));
  for (const char* bad : {"1", "\"yes\"", "[]"}) {
    EXPECT_EQ(app_.call("list_messages", std::string(R"({"projectId":"p1","count":2,"oldest":)") + bad + "}").status,
              400)
        << bad;
  }
}

}  // namespace
}  // namespace talvo::testing
