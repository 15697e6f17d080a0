#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/rows.hpp"
#include "store/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

using Rows = std::vector<SqliteFile::Row>;

const std::filesystem::path kFixtures = std::filesystem::path(TALVO_SOURCE_DIR) / "tests/store/fixtures";

std::string read_fixture(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + (kFixtures / name).string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Every table with its columns in order (name, type, not null, default, key) and every index
// with its columns: what the program relies on, without the CREATE texts, which an ALTER
// rewrites.
Rows shape(SqliteFile& file) {
  Rows out = file.rows(
      "SELECT m.name, c.name, c.type, c.\"notnull\", c.dflt_value, c.pk FROM sqlite_master m "
      "JOIN pragma_table_info(m.name) c WHERE m.type = 'table' ORDER BY m.name, c.cid");
  for (auto& row : file.rows("SELECT m.name, m.tbl_name, i.seqno, i.name FROM sqlite_master m "
                             "JOIN pragma_index_info(m.name) i WHERE m.type = 'index' ORDER BY m.name, i.seqno")) {
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> column_names(SqliteFile& file, const std::string& table) {
  std::vector<std::string> names;
  for (auto& row : file.rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
    names.push_back(*row[0]);
  return names;
}

// Each value quoted, so a number that came back as text (or the other way) shows. The first
// column of every table is its key.
Rows quoted_rows(SqliteFile& file, const std::string& table, const std::vector<std::string>& columns) {
  std::string list;
  for (const auto& column : columns) list += (list.empty() ? "" : ", ") + std::string("quote(\"") + column + "\")";
  return file.rows("SELECT " + list + " FROM \"" + table + "\" ORDER BY 1");
}

struct Contents {
  std::map<std::string, std::vector<std::string>> columns;
  std::map<std::string, Rows> rows;
};

Contents contents(SqliteFile& file) {
  Contents out;
  for (auto& row : file.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    const std::string& table = *row[0];
    out.columns[table] = column_names(file, table);
    out.rows[table] = quoted_rows(file, table, out.columns[table]);
  }
  return out;
}

std::string user_version(SqliteFile& file) { return *file.value("PRAGMA user_version"); }

// A talvo.sqlite made from a fixture, then changed by `then` (SQL, may be empty).
std::filesystem::path make_file(const TempDir& dir, const std::string& fixture, const std::string& then) {
  const auto path = dir.path() / "talvo.sqlite";
  SqliteFile made(path, true);
  made.exec(read_fixture(fixture));
  if (!then.empty()) made.exec(then);
  return path;
}

struct OlderFile {
  std::string fixture;
  std::string then;
};

std::vector<OlderFile> older_files() {
  std::vector<OlderFile> files;
  // One frozen file per version before the current one. Files of version 1 were made before the
  // version was recorded, so theirs holds 0.
  for (int version = 1; version < schema_version(); ++version) {
    files.push_back({"schema_v" + std::to_string(version) + ".sql", ""});
  }
  // The current schema as made before the version was recorded: recognised, not migrated again.
  files.push_back({"schema_v2_unnumbered.sql", ""});
  // The first schema with its version recorded: the numbered path.
  files.push_back({"schema_v1.sql", "PRAGMA user_version = 1"});
  // Whole tables and indexes missing: made in their current form, as every start always did.
  files.push_back({"schema_v1.sql", "DROP TABLE cache; DROP INDEX nodes_project"});
  files.push_back({"schema_v2_unnumbered.sql", "DROP TABLE messages; DROP TABLE settings"});
  return files;
}

TEST(StoreMigrationTest, ANewFileIsMadeAtTheCurrentVersion) {
  EXPECT_GE(schema_version(), 2);
  TempDir dir;
  ASSERT_TRUE(open_database(dir.path()).has_value());
  SqliteFile file(dir.path() / "talvo.sqlite");
  EXPECT_EQ(user_version(file), std::to_string(schema_version()));
}

TEST(StoreMigrationTest, EveryOlderFileReachesTheCurrentSchemaWithEveryRowIntact) {
  TempDir fresh_dir;
  ASSERT_TRUE(open_database(fresh_dir.path()).has_value());
  Rows current;
  {
    SqliteFile fresh(fresh_dir.path() / "talvo.sqlite");
    current = shape(fresh);
  }

  for (const auto& older : older_files()) {
    SCOPED_TRACE(older.fixture + (older.then.empty() ? "" : " then " + older.then));
    TempDir dir;
    Contents before;
    {
      SqliteFile file(make_file(dir, older.fixture, older.then));
      before = contents(file);
      ASSERT_FALSE(before.rows.empty());
    }

    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error().display_text();

    SqliteFile file(dir.path() / "talvo.sqlite");
    EXPECT_EQ(user_version(file), std::to_string(schema_version()));
    EXPECT_EQ(shape(file), current);
    EXPECT_EQ(file.value("PRAGMA integrity_check"), "ok");
    for (const auto& [table, rows] : before.rows) {
      SCOPED_TRACE(table);
      EXPECT_EQ(quoted_rows(file, table, before.columns[table]), rows);
      // Columns a migration added hold NULL in the rows that were already there.
      for (const auto& column : column_names(file, table)) {
        const auto& old = before.columns[table];
        if (std::find(old.begin(), old.end(), column) != old.end()) continue;
        EXPECT_EQ(file.value("SELECT count(*) FROM \"" + table + "\" WHERE \"" + column + "\" IS NOT NULL"), "0")
            << column;
      }
    }

    // A second start finds nothing to do.
    const Contents migrated = contents(file);
    const Rows migrated_text = file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error().display_text();
    EXPECT_EQ(contents(file).rows, migrated.rows);
    EXPECT_EQ(file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), migrated_text);
  }
}

// The step and timeline-entry reads name their expressions as the indexes were made, so they read
// the index: on a new file and on one that migrated to it.
TEST(StoreMigrationTest, TheNodeIndexesAnswerTheStepAndEntryExpressions) {
  for (const std::string fixture : {"", "schema_v2.sql"}) {
    SCOPED_TRACE(fixture.empty() ? "new file" : fixture);
    TempDir dir;
    const std::string project = "0b7c2e4a-9f1d-4a3b-8c6e-1d2f3a4b5c6d";
    if (!fixture.empty()) make_file(dir, fixture, "");
    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error().display_text();
    SqliteFile file(dir.path() / "talvo.sqlite");
    const auto plan = [&](const std::string& where) {
      std::string details;
      for (auto& row : file.rows("EXPLAIN QUERY PLAN SELECT id FROM nodes WHERE " + where)) details += *row[3] + "\n";
      return details;
    };
    const std::string step(kNodeStepId);
    const std::string entry(kTimelineEntry);
    EXPECT_EQ(plan("project_id = 'p' AND " + step + " = 's-1'"),
              "SEARCH nodes USING INDEX nodes_step (project_id=? AND <expr>=?)\n");
    EXPECT_EQ(plan("project_id = 'p' AND " + entry + " = 'ss-1'"),
              "SEARCH nodes USING INDEX nodes_entry (project_id=? AND <expr>=?)\n");
    if (fixture.empty()) continue;
    // The rows that were there are in the indexes: a run of the step, not the step_id that is a
    // number, nor the params that are not JSON.
    EXPECT_EQ(file.rows("SELECT id FROM nodes INDEXED BY nodes_step WHERE project_id = '" + project + "' AND " + step +
                        " = 's-1' ORDER BY id"),
              (Rows{{"n-4"}, {"n-5"}}));
    EXPECT_EQ(file.rows("SELECT id FROM nodes INDEXED BY nodes_entry WHERE project_id = '" + project + "' AND " +
                        entry + " IN ('ss-1', 'nn-6', 'nn-7') ORDER BY id"),
              (Rows{{"n-4"}, {"n-5"}, {"n-6"}, {"n-7"}}));
  }
}

TEST(StoreMigrationTest, AFileFromANewerVersionIsRefusedAndLeftAsItWas) {
  const int newer = schema_version() + 1;
  // A newer program may have dropped a table this one would make again.
  const std::string then =
      "DROP TABLE cache; CREATE TABLE albums (id TEXT PRIMARY KEY); "
      "INSERT INTO albums VALUES ('a-1'); PRAGMA user_version = " +
      std::to_string(newer);
  TempDir dir;
  Contents before;
  Rows before_text;
  {
    SqliteFile file(make_file(dir, "schema_v2_unnumbered.sql", then));
    before = contents(file);
    before_text = file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  }

  auto refused = open_database(dir.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Db);
  // Its own code, so the refusal is told apart from a damaged or unreadable file.
  EXPECT_EQ(refused.error().code(), "written_by_newer_version");
  EXPECT_EQ(refused.error().display_text(),
            "database error: talvo.sqlite was written by a newer version of Talvo (schema version " +
                std::to_string(newer) + "; this version knows up to " + std::to_string(schema_version()) +
                "). Update Talvo to open it.");

  SqliteFile file(dir.path() / "talvo.sqlite");
  EXPECT_EQ(user_version(file), std::to_string(newer));
  EXPECT_EQ(file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), before_text);
  EXPECT_EQ(contents(file).rows, before.rows);
}

TEST(StoreMigrationTest, AStartThatFailsPartWayLeavesTheFileAsItWas) {
  // A version-1 file where a table holds the name of an index the schema makes: the step that
  // adds meta_json succeeds, then making the missing index fails.
  TempDir dir;
  Rows before_text;
  Contents before;
  {
    SqliteFile file(make_file(dir, "schema_v1.sql", "DROP INDEX nodes_project; CREATE TABLE nodes_project (x)"));
    before = contents(file);
    before_text = file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  }

  auto failed = open_database(dir.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display_text(), "database error: there is already a table named nodes_project");

  SqliteFile file(dir.path() / "talvo.sqlite");
  EXPECT_EQ(user_version(file), "0");
  // meta_json, added before the failure, went with it.
  EXPECT_EQ(file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), before_text);
  EXPECT_EQ(contents(file).rows, before.rows);
}

}  // namespace
}  // namespace talvo::testing
