#include "store/database.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "store/statement.hpp"

namespace talvo {

namespace {

void close_connection(sqlite3* connection) {
  if (connection == nullptr) return;
  forget_statements(connection);
  sqlite3_close_v2(connection);
}

}  // namespace

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close_connection(connection_);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

Database::~Database() { close_connection(connection_); }

DbFailure sqlite_failure(sqlite3* connection, int result_code) {
  const int extended = connection ? sqlite3_extended_errcode(connection) : result_code;
  const char* message = connection ? sqlite3_errmsg(connection) : nullptr;
  if (message && *message) return DbFailure{extended, message};
  return DbFailure{extended, "Error code " + std::to_string(extended) + ": " + sqlite3_errstr(extended)};
}

namespace {

constexpr std::string_view kPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

constexpr std::string_view kSchema = R"(CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  head_node_id TEXT
);
CREATE TABLE IF NOT EXISTS nodes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  parent_id TEXT,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  provider TEXT,
  model_id TEXT,
  model_version TEXT,
  params_json TEXT NOT NULL DEFAULT '{}',
  input_node_ids TEXT NOT NULL DEFAULT '[]',
  output_path TEXT,
  output_url TEXT,
  output_hash TEXT,
  output_kind TEXT,
  cost_usd REAL,
  duration_ms INTEGER,
  status TEXT NOT NULL,
  error TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS nodes_project ON nodes (project_id, created_at);
CREATE INDEX IF NOT EXISTS nodes_step ON nodes (project_id, (CASE WHEN json_valid(params_json) THEN CASE WHEN json_type(params_json, '$.step_id') = 'text' THEN json_extract(params_json, '$.step_id') END END));
CREATE INDEX IF NOT EXISTS nodes_entry ON nodes (project_id, (CASE WHEN kind = 'generation' AND json_valid(params_json) AND json_type(params_json, '$.step_id') = 'text' AND json_extract(params_json, '$.step_id') <> '' THEN 's' || json_extract(params_json, '$.step_id') ELSE 'n' || id END), created_at);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  plan_json TEXT,
  created_at TEXT NOT NULL,
  meta_json TEXT
);
CREATE INDEX IF NOT EXISTS messages_project ON messages (project_id, created_at);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cache (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  fetched_at INTEGER NOT NULL
);
)";

// Schema versions, recorded in PRAGMA user_version:
//   1  the first schema: messages without meta_json.
//   2  messages.meta_json.
//   3  nodes indexed by step and by timeline entry (the expressions of kNodeStepId and
//      kTimelineEntry in store/rows.hpp), so a window of a large project reads no other node.
// A new file is made from kSchema and recorded as the newest version at once; an older file
// runs, in order, every step above its version. kSchema and the steps must end in the same
// tables, which the migration tests compare. A new version: append its step, bring kSchema to
// the result, and freeze a file of the version before it as tests/store/fixtures/schema_v<N>.sql.
struct Migration {
  int version;  // the version the file has once this step ran
  std::string_view sql;
};

constexpr Migration kMigrations[] = {
    {2, "ALTER TABLE messages ADD COLUMN meta_json TEXT;"},
    {3,
     "CREATE INDEX nodes_step ON nodes (project_id, (CASE WHEN json_valid(params_json) THEN CASE WHEN "
     "json_type(params_json, '$.step_id') = 'text' THEN json_extract(params_json, '$.step_id') END END));"
     "CREATE INDEX nodes_entry ON nodes (project_id, (CASE WHEN kind = 'generation' AND json_valid(params_json) AND "
     "json_type(params_json, '$.step_id') = 'text' AND json_extract(params_json, '$.step_id') <> '' THEN 's' || "
     "json_extract(params_json, '$.step_id') ELSE 'n' || id END), created_at);"},
};

constexpr int kSchemaVersion = kMigrations[std::size(kMigrations) - 1].version;

static_assert(
    [] {
      int previous = 1;
      for (const auto& step : kMigrations) {
        if (step.version != previous + 1) return false;
        previous = step.version;
      }
      return true;
    }(),
    "migration versions run 2, 3, ... without gaps");

Result<std::int64_t> integer_of(sqlite3* connection, std::string_view sql) {
  auto query = TRY(Statement::prepare(connection, sql));
  const bool row = TRY(query.step());
  if (!row) return std::unexpected(AppError(DbFailure{0, "No row: " + std::string(sql)}));
  return query.integer(0);
}

// Files from before the version was recorded hold 0. Such a file came from the first schema
// when its messages table lacks meta_json; otherwise it is of the second (whose later steps only
// add indexes, which kSchema makes too), or empty, or misses whole tables, which kSchema then
// makes in their current form. A later step that changes a table must start from 2 here.
Result<int> unnumbered_version(sqlite3* connection) {
  auto first = TRY(integer_of(connection,
                              "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages') "
                              "AND NOT EXISTS (SELECT 1 FROM pragma_table_info('messages') WHERE name = 'meta_json')"));
  return first ? 1 : kSchemaVersion;
}

// Brings the file to kSchemaVersion. Runs inside the caller's transaction, so a failure
// leaves the file as it was.
Result<void> migrate(sqlite3* connection) {
  auto recorded = TRY(integer_of(connection, "PRAGMA user_version"));
  // A newer schema is not ours to change: refuse before touching anything.
  if (recorded > kSchemaVersion) {
    return std::unexpected(AppError(DbFailure{
        .code = 0,
        .message = "talvo.sqlite was written by a newer version of Talvo (schema version " + std::to_string(recorded) +
                   "; this version knows up to " + std::to_string(kSchemaVersion) + "). Update Talvo to open it.",
        .written_by_newer_version = true}));
  }
  if (recorded < 0) {
    return std::unexpected(
        AppError(DbFailure{0, "talvo.sqlite records an unknown schema version (" + std::to_string(recorded) + ")"}));
  }
  int version = static_cast<int>(recorded);
  if (version == 0) {
    version = TRY(unnumbered_version(connection));
  }
  for (const auto& step : kMigrations) {
    if (step.version <= version) continue;
    TRY(run_batch(connection, step.sql));
  }
  // Tables and indexes that are missing altogether, as today's schema makes them.
  TRY(run_batch(connection, kSchema));
  if (recorded == kSchemaVersion) return {};
  return run_batch(connection, "PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

// The migration as one write transaction: committed whole, or rolled back whole.
Result<void> migrate_atomically(sqlite3* connection) {
  TRY(run_batch(connection, "BEGIN IMMEDIATE"));
  auto done = migrate(connection);
  if (done) done = run_batch(connection, "COMMIT");
  if (!done) (void)run_batch(connection, "ROLLBACK");
  return done;
}

}  // namespace

int schema_version() { return kSchemaVersion; }

Result<Database> open_database(const std::filesystem::path& data_dir) {
  const auto file = data_dir / "talvo.sqlite";
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(AppError(IoFailure::from_error_code(ec)));

  const std::string path = file.string();
  if (!is_valid_utf8(path)) return std::unexpected(AppError(DbFailure{0, "Invalid path: the path is not valid UTF-8"}));

  sqlite3* connection = nullptr;
  constexpr int kFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  static_assert(kFlags == 0x2008046);
  const int rc = sqlite3_open_v2(path.c_str(), &connection, kFlags, nullptr);
  if (rc != SQLITE_OK) {
    DbFailure failure = sqlite_failure(connection, rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) failure.message += ": " + path;
    sqlite3_close_v2(connection);
    return std::unexpected(AppError(std::move(failure)));
  }
  Database db(connection);
  const int busy = sqlite3_busy_timeout(connection, 5000);
  if (busy != SQLITE_OK) return std::unexpected(AppError(sqlite_failure(connection, busy)));
  TRY(run_batch(connection, kPragmas));
  TRY(migrate_atomically(connection));
  return db;
}

}  // namespace talvo
