#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/database.hpp"
#include "store/sqlite_file.hpp"
#include "store/statement.hpp"
#include "support/file_text.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

using nlohmann::json;
using Rows = std::vector<SqliteFile::Row>;

// name, type, notnull, default, pk of every column, in order.
Rows columns(SqliteFile& file, const std::string& table) {
  return file.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
}

Rows schema_text(SqliteFile& file) {
  return file.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
}

TEST(DatabaseTest, AFirstStartCreatesTheWholeSchemaInWalMode) {
  ServeProcess app;
  ASSERT_EQ(app.call("list_projects").body, "[]");
  SqliteFile file(app.data_dir() / "talvo.sqlite");
  EXPECT_EQ(file.value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(file.rows("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' "
                      "ORDER BY rowid"),
            (Rows{{"table", "projects", "projects"},
                  {"table", "nodes", "nodes"},
                  {"index", "nodes_project", "nodes"},
                  {"index", "nodes_step", "nodes"},
                  {"index", "nodes_entry", "nodes"},
                  {"table", "messages", "messages"},
                  {"index", "messages_project", "messages"},
                  {"table", "settings", "settings"},
                  {"table", "cache", "cache"}}));
  using R = SqliteFile::Row;
  auto text = [](const char* name, bool not_null = false, int pk = 0) {
    return R{name, "TEXT", not_null ? "1" : "0", std::nullopt, std::to_string(pk)};
  };
  EXPECT_EQ(columns(file, "projects"),
            (Rows{text("id", false, 1), text("name", true), text("created_at", true), text("head_node_id")}));
  EXPECT_EQ(columns(file, "nodes"),
            (Rows{text("id", false, 1), text("project_id", true), text("parent_id"), text("kind", true),
                  text("title", true), text("provider"), text("model_id"), text("model_version"),
                  R{"params_json", "TEXT", "1", "'{}'", "0"}, R{"input_node_ids", "TEXT", "1", "'[]'", "0"},
                  text("output_path"), text("output_url"), text("output_hash"), text("output_kind"),
                  R{"cost_usd", "REAL", "0", std::nullopt, "0"}, R{"duration_ms", "INTEGER", "0", std::nullopt, "0"},
                  text("status", true), text("error"), text("created_at", true)}));
  EXPECT_EQ(columns(file, "messages"),
            (Rows{text("id", false, 1), text("project_id", true), text("role", true), text("content", true),
                  text("plan_json"), text("created_at", true), text("meta_json")}));
  EXPECT_EQ(columns(file, "settings"), (Rows{text("key", false, 1), text("value", true)}));
  EXPECT_EQ(columns(file, "cache"),
            (Rows{text("key", false, 1), text("value", true), R{"fetched_at", "INTEGER", "1", std::nullopt, "0"}}));
  EXPECT_EQ(file.rows("SELECT name FROM pragma_index_info('nodes_project')"), (Rows{{"project_id"}, {"created_at"}}));
  EXPECT_EQ(file.rows("SELECT name FROM pragma_index_info('messages_project')"),
            (Rows{{"project_id"}, {"created_at"}}));
  EXPECT_EQ(file.value("SELECT count(*) FROM pragma_foreign_key_list('nodes')"), "0");
}

TEST(DatabaseTest, OpeningAgainChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(open_database(dir.path()).has_value());
  Rows first;
  {
    SqliteFile file(dir.path() / "talvo.sqlite");
    first = schema_text(file);
  }
  auto again = open_database(dir.path());
  ASSERT_TRUE(again.has_value()) << again.error().display_text();
  SqliteFile file(dir.path() / "talvo.sqlite");
  EXPECT_EQ(schema_text(file), first);
}

TEST(DatabaseTest, AnOldFileGainsMetaJsonAndKeepsEveryRow) {
  TempDir build;
  {
    SqliteFile made(build.path() / "old.sqlite", true);
    made.exec(slurp(std::filesystem::path(TALVO_SOURCE_DIR) / "tests/store/fixtures/schema_v1.sql"));
  }
  ServeProcess app({{"talvo.sqlite", slurp(build.path() / "old.sqlite")}});
  const std::string project = "5d0f8a62-3b1e-4c8e-9a57-0c1d2e3f4a5b";

  EXPECT_EQ(app.call("list_messages", json{{"projectId", project}}.dump()).body,
            R"([{"id":"msg-1","project_id":")" + project +
                R"(","role":"user","content":"Make it bigger","plan_json":null,)"
                R"("created_at":"2025-03-01T10:00:00.5+00:00","meta_json":null},)"
                R"({"id":"msg-2","project_id":")" +
                project +
                R"(","role":"assistant","content":"Done.","plan_json":"{\"steps\":[1]}",)"
                R"("created_at":"2025-03-01T10:00:03+00:00","meta_json":null}])");
  EXPECT_EQ(
      app.call("list_projects").body,
      R"([{"id":")" + project +
          R"(","name":"Old project","created_at":"2025-03-01T10:00:00.123456700+00:00","head_node_id":"node-2"}])");
  EXPECT_EQ(app.call("get_node", R"({"id":"node-2"})").body,
            R"({"id":"node-2","project_id":")" + project +
                R"(","parent_id":"node-1","kind":"generation","title":"Upscale","provider":"prov",)"
                R"("model_id":"up-1","model_version":"v3","params_json":"{\"scale\":2}","input_node_ids":["node-1"],)"
                R"("output_path":null,"output_url":"https://example.invalid/out.png","output_hash":null,)"
                R"("output_kind":null,"cost_usd":0.04,"duration_ms":12500,"status":"done","error":null,)"
                R"("created_at":"2025-03-01T10:00:02+00:00"})");
  EXPECT_EQ(app.call("get_setting", R"({"key":"local_tools"})").body, "\"allowed\"");
  EXPECT_EQ(app.call("cache_get", R"({"key":"catalog:search","ttlSecs":60})").body, "[\"[]\",false]");

  // The migrated column takes new values like any other.
  EXPECT_EQ(app.call("update_message_meta", R"({"id":"msg-1","metaJson":"{\"seen\":true}"})").body, "null");

  SqliteFile file(app.data_dir() / "talvo.sqlite");
  EXPECT_EQ(file.rows("SELECT name FROM pragma_table_info('messages')"),
            (Rows{{"id"}, {"project_id"}, {"role"}, {"content"}, {"plan_json"}, {"created_at"}, {"meta_json"}}));
  EXPECT_EQ(file.count("projects"), 1);
  EXPECT_EQ(file.count("nodes"), 2);
  EXPECT_EQ(file.count("messages"), 2);
  EXPECT_EQ(file.count("settings"), 2);
  EXPECT_EQ(file.count("cache"), 2);
  EXPECT_EQ(file.rows("SELECT id, meta_json FROM messages ORDER BY id"),
            (Rows{{"msg-1", "{\"seen\":true}"}, {"msg-2", std::nullopt}}));
  EXPECT_EQ(file.value("PRAGMA journal_mode"), "wal");
}

TEST(DatabaseTest, OpenFailuresAreReportedWithTheirKind) {
  TempDir dir;
  {
    std::ofstream(dir.path() / "talvo.sqlite", std::ios::binary) << std::string(4096, 'x');
    auto garbage = open_database(dir.path());
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().display_text(), "database error: file is not a database");
  }
  {
    const auto folder = dir.path() / "folder-in-the-way";
    std::filesystem::create_directories(folder / "talvo.sqlite");
    auto cannot = open_database(folder);
    ASSERT_FALSE(cannot.has_value());
    EXPECT_EQ(cannot.error().display_text(),
              "database error: unable to open database file: " + (folder / "talvo.sqlite").string());
  }
  {
    std::ofstream(dir.path() / "plain-file") << "x";
    auto no_folder = open_database(dir.path() / "plain-file" / "data");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(no_folder.error().display_text(), "io error: Not a directory (os error 20)");
  }
  {
    auto bad_path = open_database(dir.path() / "bad\xff");
    ASSERT_FALSE(bad_path.has_value());
    EXPECT_EQ(bad_path.error().kind(), AppError::Kind::Db);
  }
}

TEST(DatabaseTest, ATextWithASecondStatementIsRefused) {
  TempDir dir;
  auto db = open_database(dir.path());
  ASSERT_TRUE(db.has_value());
  auto lock = db->lock();
  auto refused = Statement::prepare(lock.connection(), "SELECT 1; DELETE FROM settings");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display_text(), "database error: Multiple statements provided");
  // Trailing white space and comments are not a second statement.
  EXPECT_TRUE(Statement::prepare(lock.connection(), "SELECT 1;  -- done\n").has_value());
}

}  // namespace
}  // namespace talvo::testing
