/*
 * Drives the store's node commands through their JSON text interface and checks the answers, often
 * to the exact character, along with the SQLite rows behind them. A test stores nodes built from a
 * minimal record, calls a command with a JSON body, then compares the answer text, the ids in
 * order, or columns read straight from the database file. Failures are checked as status 400,
 * usually with the full message. The later tests cover reads that select by step, finished output,
 * running state or timeline entry, and the outline of a project. They rely on one store order:
 * created_at compared as text, then the order of writing.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/store_command_test.hpp"

namespace talvo::testing {
namespace {

using nlohmann::json;

// The tests lean on three inherited members: ok() hands back the answer's text, app_.call() also
// gives the status and so serves the calls that must fail, and file() opens the way to direct SQL
// on the stored rows.
class NodeCommandsTest : public StoreCommandTest {
 protected:
  std::string insert(const json& node) { return ok("insert_node", json{{"node", node}}.dump()); }
  std::string get(const std::string& id) { return ok("get_node", json{{"id", id}}.dump()); }

  // Leaves out the members that may be null, so a test adds only what it is about, or erases one
  // to provoke a refusal. If another member became required, it would have to be added here, or
  // the inserts built on this record would be refused.
  static json minimal(const std::string& id, const std::string& project = "p1",
                      const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    return json{{"id", id},
                {"project_id", project},
                {"kind", "generation"},
                {"title", "T"},
                {"params_json", "{}"},
                {"input_node_ids", json::array()},
                {"status", "running"},
                {"created_at", created_at}};
  }
};

TEST_F(NodeCommandsTest, AFullNodeRoundTripsInItsOneJsonForm) {
  // Written by hand rather than with dump() so that escapes, member order and number spelling are
  // fixed. It carries the awkward values: a control character, a repeated and an empty input id, a
  // negative duration, an empty error and an unknown nested member.
  const std::string body =
      R"({"node":{"id":"n1","project_id":"p1","parent_id":"n0","kind":"generation","title":"Tab\t\u0001 é \"q\" \\",)"
      R"("provider":"prov","model_id":"m","model_version":"v2","params_json":"{\"seed\": 4}",)"
      R"("input_node_ids":["n0","","n0"],"output_path":"/a/b.png","output_url":"https://x/y","output_hash":"ab",)"
      R"("output_kind":"image","cost_usd":0.1,"duration_ms":-1500,"status":"done","error":"",)"
      R"("created_at":"2026-01-01T00:00:00.5+00:00","ignored":{"deep":[1]}}})";
  EXPECT_EQ(ok("insert_node", body), "null");

  // The comparison is on text, so member order, escapes and number format are part of the
  // contract. It differs from the request only in the missing wrapper and the dropped "ignored"
  // member; the repeated and empty input ids stay.
  const std::string expected =
      R"({"id":"n1","project_id":"p1","parent_id":"n0","kind":"generation","title":"Tab\t\u0001 é \"q\" \\",)"
      R"("provider":"prov","model_id":"m","model_version":"v2","params_json":"{\"seed\": 4}",)"
      R"("input_node_ids":["n0","","n0"],"output_path":"/a/b.png","output_url":"https://x/y","output_hash":"ab",)"
      R"("output_kind":"image","cost_usd":0.1,"duration_ms":-1500,"status":"done","error":"",)"
      R"("created_at":"2026-01-01T00:00:00.5+00:00"})";
  EXPECT_EQ(get("n1"), expected);
  EXPECT_EQ(ok("list_nodes", R"({"projectId":"p1"})"), "[" + expected + "]");

  auto db = file();
  // Reads the columns directly, since a round trip alone would not show how values are stored. The
  // comparison inside the SQL yields 1 only if the stored cost is the very same double as 0.1, and
  // params_json keeps its space after the colon because the text is not reformatted.
  const auto row = db.rows(
      "SELECT input_node_ids, typeof(cost_usd), cost_usd = 0.1, typeof(duration_ms), duration_ms, params_json, "
      "error FROM nodes")[0];
  EXPECT_EQ(row[0], R"(["n0","","n0"])");
  EXPECT_EQ(row[1], "real");
  EXPECT_EQ(row[2], "1");
  EXPECT_EQ(row[3], "integer");
  EXPECT_EQ(row[4], "-1500");
  EXPECT_EQ(row[5], "{\"seed\": 4}");
  EXPECT_EQ(row[6], "");  // the empty text, not NULL
}

TEST_F(NodeCommandsTest, OnlyTheRequiredMembersGiveNullsForTheRest) {
  // Covers the edges of the optional members: an explicit null counts as absent, the whole number
  // 2 comes back as 2.0 because cost is a floating-point member, and the largest 64-bit integer
  // passes unrounded. The camel-case spelling is an unknown member, so even its wrong type raises
  // no complaint.
  json node = minimal("n1");
  node["error"] = nullptr;
  node["cost_usd"] = 2;
  node["duration_ms"] = 9223372036854775807LL;
  node["inputNodeIds"] = "skipped";
  insert(node);
  EXPECT_EQ(get("n1"),
            R"({"id":"n1","project_id":"p1","parent_id":null,"kind":"generation","title":"T","provider":null,)"
            R"("model_id":null,"model_version":null,"params_json":"{}","input_node_ids":[],"output_path":null,)"
            R"("output_url":null,"output_hash":null,"output_kind":null,"cost_usd":2.0,)"
            R"("duration_ms":9223372036854775807,"status":"running","error":null,)"
            R"("created_at":"2026-01-01T00:00:00+00:00"})");
  auto db = file();
  // An empty list is stored as the text of an empty array, while an absent error becomes a real
  // NULL. The two must stay apart from the empty string that the round-trip test stores as an
  // error.
  EXPECT_EQ(db.value("SELECT input_node_ids FROM nodes"), "[]");
  EXPECT_EQ(db.value("SELECT error FROM nodes"), std::nullopt);
}

TEST_F(NodeCommandsTest, RefusedNodesNameTheFaultAndStoreNothing) {
  auto with = [](const char* key, json value) {
    json node = minimal("n1");
    node[key] = std::move(value);
    return json{{"node", node}}.dump();
  };
  auto without = [](std::initializer_list<const char*> keys) {
    json node = minimal("n1");
    for (const char* key : keys) node.erase(key);
    return json{{"node", node}}.dump();
  };
  // Renames the list member instead of dropping it: the camel-case spelling must not stand in for
  // the real one, so the fault is a missing field.
  json camel = minimal("n1");
  camel.erase("input_node_ids");
  camel["inputNodeIds"] = json::array();
  // Has two faults at once to fix their priority. The wrong type of status is reported and the
  // missing id is not, so types are judged while members are read and absences only afterwards.
  json wrong_status_no_id = minimal("n1");
  wrong_status_no_id.erase("id");
  wrong_status_no_id["status"] = 5;

  // Pairs a request body with the reason expected after the common prefix. Numbers are judged by
  // how they are written: 1.5e3 is refused as floating point although it equals 1500, and
  // 9223372036854775808, one above the 64-bit maximum, is an invalid value rather than an invalid
  // type. Where two members are missing, the one earlier in the record is named, so id is reported
  // before title.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"node":null})", "invalid type: null, expected struct Node"},
      {R"({"node":"n1"})", "invalid type: string \"n1\", expected struct Node"},
      {R"({"node":[]})", "invalid type: sequence, expected struct Node"},
      {with("title", nullptr), "invalid type: null, expected a string"},
      {with("cost_usd", "0.5"), "invalid type: string \"0.5\", expected f64"},
      {with("duration_ms", 1500.0), "invalid type: floating point `1500.0`, expected i64"},
      {R"({"node":{"duration_ms":1500.5}})", "invalid type: floating point `1500.5`, expected i64"},
      {R"({"node":{"duration_ms":1.5e3}})", "invalid type: floating point `1500.0`, expected i64"},
      {R"({"node":{"duration_ms":9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
      {with("input_node_ids", nullptr), "invalid type: null, expected a sequence"},
      {with("input_node_ids", json::array({"a", 1})), "invalid type: integer `1`, expected a string"},
      {with("params_json", json::object()), "invalid type: map, expected a string"},
      {with("parent_id", false), "invalid type: boolean `false`, expected a string"},
      {json{{"node", wrong_status_no_id}}.dump(), "invalid type: integer `5`, expected a string"},
      {json{{"node", camel}}.dump(), "missing field `input_node_ids`"},
      {without({"title", "id"}), "missing field `id`"},
      {without({"status", "created_at"}), "missing field `status`"},
      {"{}", "command insert_node missing required key node"},
  };
  for (const auto& [body, reason] : cases) {
    auto result = app_.call("insert_node", body);
    EXPECT_EQ(result.status, 400) << body;
    EXPECT_EQ(result.body, "invalid args `node` for command `insert_node`: " + reason) << body;
  }
  // update_node reads the whole record although it writes only part of it.
  insert(minimal("n1"));
  auto update = app_.call("update_node", without({"title"}));
  EXPECT_EQ(update.body, "invalid args `node` for command `update_node`: missing field `title`");
  auto db = file();
  // One row in total also settles the refused inserts above: had any of them stored a node, the
  // count would be higher or the valid insert of n1 would have hit the unique id.
  EXPECT_EQ(db.count("nodes"), 1);
  EXPECT_EQ(db.value("SELECT status FROM nodes"), "running");
}

// The second insert must neither replace nor merge. SQLite's own constraint message is passed on
// behind the "database error: " prefix, so renaming the table or the id column would change this
// text.
TEST_F(NodeCommandsTest, InsertingAnIdTwiceFailsAndKeepsTheFirst) {
  insert(minimal("n1"));
  json second = minimal("n1");
  second["title"] = "other";
  auto result = app_.call("insert_node", json{{"node", second}}.dump());
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(result.body, "database error: UNIQUE constraint failed: nodes.id");
  auto db = file();
  EXPECT_EQ(db.count("nodes"), 1);
  EXPECT_EQ(db.value("SELECT title FROM nodes"), "T");
}

TEST_F(NodeCommandsTest, UpdateWritesOnlyTheOutcomeColumns) {
  // Gives the columns that must survive a recognisable value, and also sets error and cost_usd,
  // which the update is expected to wipe.
  json stored = minimal("n1");
  stored["parent_id"] = "n0";
  stored["provider"] = "prov";
  stored["model_id"] = "m";
  stored["input_node_ids"] = json::array({"n0"});
  stored["error"] = "old failure";
  stored["cost_usd"] = 1.25;
  insert(stored);

  // Differs from the stored node in each member except id, so a column written by mistake shows up
  // in the answer. cost_usd and error are left out on purpose: an update is no partial patch, and
  // an absent member clears its column.
  json update = minimal("n1", "p2", "2030-01-01T00:00:00+00:00");
  update.update({{"kind", "input"},
                 {"title", "new"},
                 {"parent_id", nullptr},
                 {"provider", "other"},
                 {"model_id", "m2"},
                 {"input_node_ids", json::array({"x"})},
                 {"model_version", "v9"},
                 {"params_json", "[1]"},
                 {"output_path", "/o"},
                 {"output_url", "u"},
                 {"output_hash", "h"},
                 {"output_kind", "video"},
                 {"duration_ms", 42},
                 {"status", "odd-status"}});
  EXPECT_EQ(ok("update_node", json{{"node", update}}.dump()), "null");
  // Project, parent, kind, title, provider, model_id, input ids and created_at keep their first
  // values. The cost of 1.25 and the old error are now null, and "odd-status" shows that the
  // status is stored without being checked against a fixed set.
  EXPECT_EQ(get("n1"),
            R"({"id":"n1","project_id":"p1","parent_id":"n0","kind":"generation","title":"T","provider":"prov",)"
            R"("model_id":"m","model_version":"v9","params_json":"[1]","input_node_ids":["n0"],"output_path":"/o",)"
            R"("output_url":"u","output_hash":"h","output_kind":"video","cost_usd":null,"duration_ms":42,)"
            R"("status":"odd-status","error":null,"created_at":"2026-01-01T00:00:00+00:00"})");

  // An id that names no node changes nothing and creates nothing.
  EXPECT_EQ(ok("update_node", json{{"node", minimal("ghost")}}.dump()), "null");
  EXPECT_EQ(file().count("nodes"), 1);
}

TEST_F(NodeCommandsTest, ListsAProjectInCreatedAtTextOrder) {
  EXPECT_EQ(ok("list_nodes", R"({"projectId":"p1"})"), "[]");
  // Stored out of order so that the order of writing cannot pass for the expected one. The
  // comparison is on characters: after the shared "00:00:01" comes "+" in b and "." in a, and "+"
  // sorts before ".", so the whole second precedes the half second.
  insert(minimal("c", "p1", "2026-01-01T00:00:02+00:00"));
  insert(minimal("a", "p1", "2026-01-01T00:00:01.5+00:00"));
  insert(minimal("b", "p1", "2026-01-01T00:00:01+00:00"));
  insert(minimal("z", "other", "2000-01-01T00:00:00+00:00"));
  const json list = json::parse(ok("list_nodes", R"({"projectId":"p1"})"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "b");
  EXPECT_EQ(list[1]["id"], "a");
  EXPECT_EQ(list[2]["id"], "c");
  // Project ids match by exact case, and an unknown project is an empty list, while an unknown
  // node id answers null; neither is a failure.
  EXPECT_EQ(ok("list_nodes", R"({"projectId":"P1"})"), "[]");
  EXPECT_EQ(ok("get_node", R"({"id":"missing"})"), "null");
  EXPECT_EQ(json::parse(get("a")), list[1]);
}

TEST_F(NodeCommandsTest, NodesOfOneTimeComeInTheOrderTheyWereWritten) {
  // Several outputs of one step share their created_at.
  for (const char* id : {"m", "b", "z", "a"}) insert(minimal(id, "p1", "2026-01-01T00:00:01+00:00"));
  // Written last but dated earliest, so it must lead the list. The four before it share one time,
  // and their ids are out of alphabetical order on purpose: sorting ties by id would give a, b, m,
  // z instead of m, b, z, a.
  insert(minimal("first", "p1", "2026-01-01T00:00:00+00:00"));
  const json list = json::parse(ok("list_nodes", R"({"projectId":"p1"})"));
  std::vector<std::string> ids;
  for (const auto& node : list) ids.push_back(node["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "m", "b", "z", "a"}));
}

// Plants values by SQL that the commands would not write and checks how reading treats them. The
// id list is lenient about text: whatever is not a well-formed array reads as empty. Other columns
// are strict about type, and the message carries the zero-based place of the column in the record,
// so 14 is cost_usd; changing the order of columns read would change these messages.
TEST_F(NodeCommandsTest, HandWrittenRowsReadByTheColumnRules) {
  insert(minimal("n1"));
  auto db = file();
  // Each case is the SET part of an UPDATE, and either member or failure is filled. A cost of
  // 9e999 overflows to infinity, which JSON cannot express, so it reads as null, and a cost of 3
  // still prints as 3.0. A blob is refused even in the id list, where broken text is merely read
  // as empty.
  struct Case {
    std::string set;
    std::string member;  // the answer's member after reading, or empty when the row must fail
    std::string failure;
  } cases[] = {
      {"input_node_ids = ' [\"a\" , \"b\\u0041\"]' || char(10)", R"("input_node_ids":["a","bA"])", ""},
      {"input_node_ids = '[\"a\"] x'", R"("input_node_ids":[])", ""},
      {"input_node_ids = 'null'", R"("input_node_ids":[])", ""},
      {"input_node_ids = '{}'", R"("input_node_ids":[])", ""},
      {"input_node_ids = ''", R"("input_node_ids":[])", ""},
      {"input_node_ids = '[\"a\",]'", R"("input_node_ids":[])", ""},
      {"cost_usd = 3", R"("cost_usd":3.0)", ""},
      {"cost_usd = 0", R"("cost_usd":0.0)", ""},
      {"cost_usd = 9e999", R"("cost_usd":null)", ""},
      {"cost_usd = -9e999", R"("cost_usd":null)", ""},
      {"cost_usd = 0.30000000000000004", R"("cost_usd":0.30000000000000004)", ""},
      {"cost_usd = 1e21", R"("cost_usd":1e21)", ""},
      {"cost_usd = 1e-7", R"("cost_usd":1e-7)", ""},
      {"cost_usd = -2.5e300", R"("cost_usd":-2.5e300)", ""},
      {"duration_ms = -7", R"("duration_ms":-7)", ""},
      {"cost_usd = 'cheap'", "", "Invalid column type Text at index: 14, name: cost_usd"},
      {"duration_ms = 12.5", "", "Invalid column type Real at index: 15, name: duration_ms"},
      {"provider = x'00'", "", "Invalid column type Blob at index: 5, name: provider"},
      {"title = x'00'", "", "Invalid column type Blob at index: 4, name: title"},
      // The id list is read first, so its fault wins over a later column's.
      {"input_node_ids = x'5b5d', status = x'00'", "", "Invalid column type Blob at index: 9, name: input_node_ids"},
  };
  for (const auto& c : cases) {
    // All cases share one row, so what the previous case changed must be undone first; otherwise a
    // blob left in title would fail the cases after it. A case that touches a further column needs
    // that column reset here too.
    db.exec(
        "UPDATE nodes SET input_node_ids = '[]', cost_usd = NULL, duration_ms = NULL, provider = NULL, "
        "title = 'T', status = 'running'");
    db.exec("UPDATE nodes SET " + c.set);
    auto single = app_.call("get_node", R"({"id":"n1"})");
    auto list = app_.call("list_nodes", R"({"projectId":"p1"})");
    if (c.failure.empty()) {
      EXPECT_EQ(single.status, 200) << c.set << ": " << single.body;
      EXPECT_NE(single.body.find(c.member), std::string::npos) << c.set << ": " << single.body;
      // With a single row stored, the listing has to be the single answer in brackets, which
      // proves that both commands read a row by the same rules. In the failing branch the two
      // error texts must match for the same reason.
      EXPECT_EQ(list.body, "[" + single.body + "]");
    } else {
      EXPECT_EQ(single.status, 400) << c.set;
      EXPECT_EQ(single.body, "database error: " + c.failure) << c.set;
      EXPECT_EQ(list.body, single.body) << c.set;
    }
  }
}

TEST_F(NodeCommandsTest, OneBadRowFailsTheWholeListing) {
  // created_at is not checked for being a time, so "1" and "2" serve. They sort the readable row
  // ahead of the bad one, and the listing must still fail as a whole instead of returning the part
  // before the fault.
  insert(minimal("a", "p1", "1"));
  insert(minimal("b", "p1", "2"));
  file().exec("UPDATE nodes SET kind = x'01' WHERE id = 'b'");
  auto result = app_.call("list_nodes", R"({"projectId":"p1"})");
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(result.body, "database error: Invalid column type Blob at index: 3, name: kind");
  // The good row alone still reads.
  EXPECT_EQ(json::parse(get("a"))["id"], "a");
}

// Keeps the order of the answer, so comparing the result checks both the selection and the
// sorting. An answer that is not JSON makes the parse throw, which fails the calling test.
std::vector<std::string> ids_of(const std::string& answer) {
  std::vector<std::string> ids;
  for (const auto& node : json::parse(answer)) ids.push_back(node["id"]);
  return ids;
}

// A node belongs to a step only if its params are a valid JSON object with a top-level string
// step_id equal to a requested one. Numbers, nested members, arrays and broken JSON do not match,
// and they must not make the query fail either.
TEST_F(NodeCommandsTest, StepNodesAreThoseWhoseParamsNameOneOfTheSteps) {
  struct Case {
    const char* id;
    const char* params;
  };
  const Case cases[] = {
      {"s1", R"({"step_id":"s1","prompt":"x"})"},
      {"s2", R"({"prompt":"y","step_id":"s2"})"},
      {"other", R"({"step_id":"s3"})"},
      {"number", R"({"step_id":1})"},
      {"nested", R"({"inner":{"step_id":"s1"}})"},
      {"array", R"(["step_id","s1"])"},
      {"broken", R"({"step_id":"s1")"},
      {"empty", "{}"},
      {"quoted", R"({"step_id":"s\"1"})"},
  };
  int second = 0;
  for (const auto& c : cases) {
    // Gives each case its own second so that the store order equals the order of the table. A
    // single digit is appended to "00:00:0", which holds for at most ten cases.
    json node = minimal(c.id, "p1", "2026-01-01T00:00:0" + std::to_string(second++) + "+00:00");
    node["params_json"] = c.params;
    insert(node);
  }
  json elsewhere = minimal("elsewhere", "p2");
  elsewhere["params_json"] = R"({"step_id":"s1"})";
  insert(elsewhere);
  // An earlier row written later still comes first: store order, as list_nodes gives it.
  json early = minimal("early", "p1", "2025-01-01T00:00:00+00:00");
  early["params_json"] = R"({"step_id":"s2"})";
  insert(early);

  const auto step_nodes = [&](const json& step_ids) {
    return ids_of(ok("list_step_nodes", json{{"projectId", "p1"}, {"stepIds", step_ids}}.dump()));
  };
  // The answer follows store order and not the order of the requested ids: "early" belongs to s2
  // yet precedes the node of s1.
  EXPECT_EQ(step_nodes({"s1", "s2"}), (std::vector<std::string>{"early", "s1", "s2"}));
  // Ids are compared after unescaping, so the params text with an escaped quote matches. The
  // string "1" does not match the number 1 of the "number" node.
  EXPECT_EQ(step_nodes({"s\"1", "1"}), (std::vector<std::string>{"quoted"}));
  // No requested steps means no nodes; an empty list must not be taken as the absence of a filter.
  EXPECT_EQ(step_nodes(json::array()), std::vector<std::string>{});
  // Every member of a node comes back as list_nodes gives it.
  const json listed = json::parse(ok("list_nodes", R"({"projectId":"p1"})"));
  const json stepped = json::parse(ok("list_step_nodes", R"({"projectId":"p1","stepIds":["s3"]})"));
  ASSERT_EQ(stepped.size(), 1u);
  // Index 3 is the node "other": "early" sorts first with its 2025 time, then come s1 and s2.
  EXPECT_EQ(stepped[0], listed[3]);
}

// An output counts only when the status is done and the path is neither NULL nor empty. The order
// is the store order reversed, ties included, and skip and count apply to what is left after
// filtering.
TEST_F(NodeCommandsTest, OutputNodesAreFinishedOutputsNewestFirstAPageAtATime) {
  struct Case {
    const char* id;
    const char* status;
    const char* output_path;  // null for none
  };
  const Case cases[] = {
      {"done1", "done", "/a/1.png"}, {"running", "running", "/a/2.png"}, {"nopath", "done", nullptr},
      {"blank", "done", ""},         {"done2", "done", "/a/3.png"},      {"failed", "failed", "/a/4.png"},
      {"done3", "done", "/a/5.png"},
  };
  int second = 0;
  for (const auto& c : cases) {
    json node = minimal(c.id, "p1", "2026-01-01T00:00:0" + std::to_string(second++) + "+00:00");
    node["status"] = c.status;
    if (c.output_path) node["output_path"] = c.output_path;
    insert(node);
  }
  // Same time as done3 but written after it: newer in store order.
  json twin = minimal("twin", "p1", "2026-01-01T00:00:06+00:00");
  twin["status"] = "done";
  twin["output_path"] = "/a/6.png";
  insert(twin);
  // The latest time of all, so it would head the first page if the project filter were lost.
  json elsewhere = minimal("elsewhere", "p2", "2027-01-01T00:00:00+00:00");
  elsewhere["status"] = "done";
  elsewhere["output_path"] = "/a/7.png";
  insert(elsewhere);

  const auto page = [&](int skip, int count) {
    return ids_of(ok("list_output_nodes", json{{"projectId", "p1"}, {"skip", skip}, {"count", count}}.dump()));
  };
  EXPECT_EQ(page(0, 10), (std::vector<std::string>{"twin", "done3", "done2", "done1"}));
  EXPECT_EQ(page(0, 2), (std::vector<std::string>{"twin", "done3"}));
  // Four nodes qualify out of eight stored in the project, and skipping two of them lands on
  // done2. If skip counted stored nodes instead, the page would start elsewhere.
  EXPECT_EQ(page(2, 2), (std::vector<std::string>{"done2", "done1"}));
  // Skipping past the end and asking for zero nodes both give an empty list, whereas a negative
  // skip is refused.
  EXPECT_EQ(page(4, 2), std::vector<std::string>{});
  EXPECT_EQ(page(0, 0), std::vector<std::string>{});
  EXPECT_EQ(app_.call("list_output_nodes", R"({"projectId":"p1","skip":-1,"count":2})").status, 400);
}

// Sorts by the age of the project first and by store order inside each project. A running node
// whose project has no row in the projects table is left out.
TEST_F(NodeCommandsTest, RunningNodesComeFromEveryProjectNewestProjectFirst) {
  const json older = json::parse(ok("create_project", R"({"name":"older"})"));
  const json newer = json::parse(ok("create_project", R"({"name":"newer"})"));
  const std::string older_id = older["id"], newer_id = newer["id"];
  // Two projects made within one clock tick would tie: give the older one an earlier time.
  file().exec("UPDATE projects SET created_at = '2001-01-01T00:00:00+00:00' WHERE id = '" + older_id + "'");
  struct Case {
    const char* id;
    std::string project;
    const char* status;
    const char* created_at;
  };
  const Case cases[] = {
      {"o2", older_id, "running", "2026-01-01T00:00:02+00:00"},
      {"o1", older_id, "running", "2026-01-01T00:00:01+00:00"},
      {"odone", older_id, "done", "2026-01-01T00:00:00+00:00"},
      {"n1", newer_id, "running", "2026-01-01T00:00:09+00:00"},
      {"nfail", newer_id, "failed", "2026-01-01T00:00:03+00:00"},
      {"orphan", "gone", "running", "2026-01-01T00:00:00+00:00"},
  };
  EXPECT_EQ(ok("list_running_nodes", "{}"), "[]");
  for (const auto& c : cases) {
    json node = minimal(c.id, c.project, c.created_at);
    node["status"] = c.status;
    insert(node);
  }
  // n1 leads although its time, second 9, is the latest of all, because its project is the newer
  // one. Within the older project o1 precedes o2 by time, not by writing order.
  EXPECT_EQ(ids_of(ok("list_running_nodes", "{}")), (std::vector<std::string>{"n1", "o1", "o2"}));
}

TEST_F(NodeCommandsTest, TimelinePagesHoldWholeEntriesNewestEntryFirst) {
  // A step's runs are one entry, as new as its newest run; other nodes are entries of their own.
  struct Case {
    const char* id;
    const char* kind;
    const char* params;
  };
  // Only generation nodes with a non-empty step_id are grouped. in1 names step a but is an input,
  // loose has an empty step and broken has unreadable params, so each of these stands alone.
  const Case cases[] = {
      {"a1", "generation", R"({"step_id":"a"})"},   {"in1", "input", R"({"step_id":"a"})"},
      {"b1", "generation", R"({"step_id":"b"})"},   {"a2", "generation", R"({"step_id":"a"})"},
      {"loose", "generation", R"({"step_id":""})"}, {"c1", "generation", R"({"step_id":"c"})"},
      {"b2", "generation", R"({"step_id":"b"})"},   {"broken", "generation", R"({"step_id":"c")"},
  };
  int second = 0;
  for (const auto& c : cases) {
    json node = minimal(c.id, "p1", "2026-01-01T00:00:0" + std::to_string(second++) + "+00:00");
    node["kind"] = c.kind;
    node["params_json"] = c.params;
    // Only two nodes carry a cost, one in step a and one in step b, so the outline's total further
    // down must add them across entries and pass over the nodes without one.
    if (std::string(c.id) == "a1") node["cost_usd"] = 0.1;
    if (std::string(c.id) == "b2") node["cost_usd"] = 0.25;
    insert(node);
  }
  // Shares step a with p1 and is newer than all its nodes. If entries were grouped across
  // projects, step a would jump to the front of p1's timeline.
  json elsewhere = minimal("elsewhere", "p2", "2027-01-01T00:00:00+00:00");
  elsewhere["params_json"] = R"({"step_id":"a"})";
  insert(elsewhere);

  const auto page = [&](int skip, int count) {
    return ids_of(ok("list_timeline_page", json{{"projectId", "p1"}, {"skip", skip}, {"count", count}}.dump()));
  };
  // Entries newest first: broken, b (b2), c (c1), loose, a (a2), in1.
  using Ids = std::vector<std::string>;
  // skip and count are in entries, so two entries may give three nodes. Entries are picked newest
  // first, yet the nodes come back in store order: picking broken (second 7) and b (second 6)
  // yields b1 from second 2, then b2, then broken.
  EXPECT_EQ(page(0, 2), (Ids{"b1", "b2", "broken"}));
  EXPECT_EQ(page(2, 2), (Ids{"loose", "c1"}));
  EXPECT_EQ(page(4, 2), (Ids{"a1", "in1", "a2"}));
  EXPECT_EQ(page(0, 100), (Ids{"a1", "in1", "b1", "a2", "loose", "c1", "b2", "broken"}));
  EXPECT_EQ(page(6, 2), Ids{});
  EXPECT_EQ(ok("list_timeline_page", R"({"projectId":"nothing","skip":0,"count":5})"), "[]");
  EXPECT_EQ(app_.call("list_timeline_page", R"({"projectId":"p1","skip":0,"count":-1})").status, 400);
  // Every member as list_nodes gives it.
  const json listed = json::parse(ok("list_nodes", R"({"projectId":"p1"})"));
  // A count above the number of entries returns the complete timeline, which must equal the plain
  // listing in order as well as in content.
  EXPECT_EQ(json::parse(ok("list_timeline_page", R"({"projectId":"p1","skip":0,"count":100})")), listed);

  const auto by_id = [&](const std::string& project, const json& ids) {
    return ids_of(ok("list_nodes_by_id", json{{"projectId", project}, {"ids", ids}}.dump()));
  };
  // The ids act as a set: the repeated a1 comes once, unknown ids and those of another project are
  // dropped silently, and the result is in store order.
  EXPECT_EQ(by_id("p1", {"c1", "a1", "gone", "elsewhere", "a1"}), (Ids{"a1", "c1"}));
  EXPECT_EQ(by_id("p2", {"elsewhere"}), (Ids{"elsewhere"}));
  EXPECT_EQ(by_id("p1", json::array()), Ids{});

  // The outline counts the same entries.
  const json outline = json::parse(ok("project_outline", R"({"projectId":"p1"})"));
  // Eight nodes make six entries, since a1 with a2 and b1 with b2 fold into one each. The cost is
  // 0.1 + 0.25.
  EXPECT_EQ(outline["timelineEntries"], 6);
  EXPECT_EQ(outline["nodes"], 8);
  EXPECT_EQ(outline["costUsd"], 0.35);
  EXPECT_EQ(outline["messages"], 0);
  EXPECT_EQ(outline["versions"], json::object());
}

TEST_F(NodeCommandsTest, TimelineEntriesOfOneTimeFollowStoreOrder) {
  // Nodes made in the same instant: the one stored later is the newer, as in list_nodes.
  using Ids = std::vector<std::string>;
  const char* at = "2026-01-01T00:00:00+00:00";
  const std::pair<const char*, const char*> nodes[] = {
      {"x1", R"({"step_id":"x"})"}, {"y", "{}"}, {"x2", R"({"step_id":"x"})"}, {"z", "{}"}};
  for (const auto& [id, params] : nodes) {
    json node = minimal(id, "p1", at);
    // Makes y and z inputs, so each is an entry of its own, while x1 and x2 form step x around y.
    node["kind"] = std::string(id) == "y" || std::string(id) == "z" ? "input" : "generation";
    node["params_json"] = params;
    insert(node);
  }
  const auto page = [&](int skip, int count) {
    return ids_of(ok("list_timeline_page", json{{"projectId", "p1"}, {"skip", skip}, {"count", count}}.dump()));
  };
  // Entries newest first: z, x (x2), y.
  EXPECT_EQ(page(0, 1), Ids{"z"});
  // Step x ranks by x2, stored third, and so falls between z and y. Ranking it by x1 would put it
  // last.
  EXPECT_EQ(page(1, 1), (Ids{"x1", "x2"}));
  EXPECT_EQ(page(2, 1), Ids{"y"});
  // "y" is the id of a node here and not of a step, so it selects nothing.
  EXPECT_EQ(ids_of(ok("list_step_nodes", R"({"projectId":"p1","stepIds":["x","y"]})")), (Ids{"x1", "x2"}));
}

TEST_F(NodeCommandsTest, OutlineMergesEveryMessagesChoicesLaterOnesWinning) {
  struct Case {
    const char* id;
    const char* created_at;
    const char* meta;  // null for none
  };
  // Applied by time, m0 comes first although it is stored last, so its s1 gives way to n1 and then
  // n5 while its s4 stays. In m2 the number 7 is no node id and becomes an empty string. m3 has an
  // array instead of an object and m4 is broken JSON, so neither changes a choice and s2 remains
  // n2.
  const Case cases[] = {
      {"m1", "2026-01-01T00:00:01+00:00", R"({"current":{"s1":"n1","s2":"n2"}})"},
      {"m2", "2026-01-01T00:00:02+00:00", R"({"current":{"s1":"n5","s3":7}})"},
      {"m3", "2026-01-01T00:00:03+00:00", R"({"current":["s1","n9"]})"},
      {"m4", "2026-01-01T00:00:04+00:00", R"({"current":{"s2":"n8")"},
      {"m5", "2026-01-01T00:00:05+00:00", nullptr},
      {"m0", "2025-01-01T00:00:00+00:00", R"({"current":{"s1":"early","s4":"n4"}})"},
  };
  for (const auto& c : cases) {
    json message{
        {"id", c.id}, {"project_id", "p1"}, {"role", "assistant"}, {"content", ""}, {"created_at", c.created_at}};
    if (c.meta) message["meta_json"] = c.meta;
    ok("insert_message", json{{"message", message}}.dump());
  }
  json other{{"id", "x"},
             {"project_id", "p2"},
             {"role", "assistant"},
             {"content", ""},
             {"created_at", "2027-01-01T00:00:00+00:00"},
             {"meta_json", R"({"current":{"s1":"other"}})"}};
  ok("insert_message", json{{"message", other}}.dump());
  const json outline = json::parse(ok("project_outline", R"({"projectId":"p1"})"));
  // All messages of the project are counted, including those without usable choices; the one in p2
  // affects neither the count nor the choices.
  EXPECT_EQ(outline["messages"], 6);
  EXPECT_EQ(outline["versions"], (json{{"s1", "n5"}, {"s2", "n2"}, {"s3", ""}, {"s4", "n4"}}));
  // An unknown project gets an outline of zeros rather than a failure, with the cost still written
  // as 0.0.
  EXPECT_EQ(ok("project_outline", R"({"projectId":"none"})"),
            R"({"messages":0,"timelineEntries":0,"nodes":0,"costUsd":0.0,"versions":{}})");
}

}  // namespace
}  // namespace talvo::testing
