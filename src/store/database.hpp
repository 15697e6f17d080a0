#pragma once
#include <filesystem>
#include <mutex>
#include <utility>

#include <sqlite3.h>

#include "base/app_error.hpp"

namespace talvo {

// The one SQLite connection behind the database lock. Hold the lock only while statements
// run, never while answers are serialised.
class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* connection) : connection_(connection) {}
  Database(Database&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  class Lock {
   public:
    explicit Lock(Database& db) : guard_(db.mutex_), connection_(db.connection_) {}
    sqlite3* connection() const { return connection_; }

   private:
    std::unique_lock<std::mutex> guard_;
    sqlite3* connection_;
  };
  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  sqlite3* connection_ = nullptr;
};

// A failure reported by SQLite on this connection, as a Db error.
DbFailure sqlite_failure(sqlite3* connection, int result_code);

// The schema version open_database brings every file to (PRAGMA user_version).
int schema_version();

// Opens talvo.sqlite in the data folder and prepares it: pragmas, then in one transaction the
// numbered migrations up to the current schema version. A file recorded with a newer version
// is refused untouched.
Result<Database> open_database(const std::filesystem::path& data_dir);

}  // namespace talvo
