#include "store/database.hpp"

namespace talvo {

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (connection_) sqlite3_close_v2(connection_);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (connection_) sqlite3_close_v2(connection_);
}

DbFailure sqlite_failure(sqlite3* connection, int result_code) {
  const int extended = connection ? sqlite3_extended_errcode(connection) : result_code;
  const char* message = connection ? sqlite3_errmsg(connection) : nullptr;
  if (message && *message) return DbFailure{extended, message};
  return DbFailure{extended, "Error code " + std::to_string(extended) + ": " + sqlite3_errstr(extended)};
}

Result<Database> open_database(const std::filesystem::path& data_dir) {
  const auto path = (data_dir / "talvo.sqlite").string();
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &connection,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DbFailure failure = sqlite_failure(connection, rc);
    sqlite3_close_v2(connection);
    return std::unexpected(AppError(std::move(failure)));
  }
  Database db(connection);
  sqlite3_busy_timeout(connection, 5000);
  const int pragmas = sqlite3_exec(connection, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  if (pragmas != SQLITE_OK) return std::unexpected(AppError(sqlite_failure(connection, pragmas)));
  return db;
}

}  // namespace talvo
