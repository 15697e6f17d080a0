#include "store/database.hpp"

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

constexpr std::string_view kHasMetaJson = "SELECT 1 FROM pragma_table_info('messages') WHERE name = 'meta_json'";
constexpr std::string_view kAddMetaJson = "ALTER TABLE messages ADD COLUMN meta_json TEXT";

// Messages tables made before meta_json existed gain the column once.
Result<void> migrate(sqlite3* connection) {
  auto probe = Statement::prepare(connection, kHasMetaJson);
  if (!probe) return std::unexpected(probe.error());
  auto found = probe->step();
  if (!found) return std::unexpected(found.error());
  if (*found) return {};
  auto alter = Statement::prepare(connection, kAddMetaJson);
  if (!alter) return std::unexpected(alter.error());
  return alter->run();
}

}  // namespace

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
  if (auto done = run_batch(connection, kPragmas); !done) return std::unexpected(done.error());
  if (auto done = run_batch(connection, kSchema); !done) return std::unexpected(done.error());
  if (auto done = migrate(connection); !done) return std::unexpected(done.error());
  return db;
}

}  // namespace talvo
