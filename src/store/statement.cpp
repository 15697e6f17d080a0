#include "store/statement.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/database.hpp"

namespace talvo {

namespace {

AppError db_error(sqlite3* db, int rc) { return AppError(sqlite_failure(db, rc)); }

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

// Whether the rest of a SQL text would prepare into another statement.
Result<bool> holds_more(sqlite3* db, const char* tail, const char* end) {
  if (tail >= end) return false;
  sqlite3_stmt* extra = nullptr;
  const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db, rc));
  const bool more = extra != nullptr;
  sqlite3_finalize(extra);
  return more;
}

// Prepared statements kept per connection between calls, keyed by their text: every text is a
// fixed one of the program's, so the set stays small.
struct StatementCache {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::unordered_map<std::string, sqlite3_stmt*>> connections;
};

StatementCache& statement_cache() {
  static StatementCache cache;
  return cache;
}

sqlite3_stmt* take_cached(sqlite3* db, std::string_view sql) {
  auto& cache = statement_cache();
  std::lock_guard lock(cache.mutex);
  const auto connection = cache.connections.find(db);
  if (connection == cache.connections.end()) return nullptr;
  const auto found = connection->second.find(std::string(sql));
  if (found == connection->second.end()) return nullptr;
  sqlite3_stmt* stmt = found->second;
  connection->second.erase(found);
  return stmt;
}

void give_back(sqlite3* db, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto& cache = statement_cache();
  std::lock_guard lock(cache.mutex);
  // A statement used twice at once leaves a second copy, which is not kept.
  if (!cache.connections[db].try_emplace(sqlite3_sql(stmt), stmt).second) sqlite3_finalize(stmt);
}

}  // namespace

void forget_statements(sqlite3* db) {
  auto& cache = statement_cache();
  std::lock_guard lock(cache.mutex);
  const auto connection = cache.connections.find(db);
  if (connection == cache.connections.end()) return;
  for (const auto& [sql, stmt] : connection->second) sqlite3_finalize(stmt);
  cache.connections.erase(connection);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  if (sqlite3_stmt* kept = take_cached(db, sql)) return Statement(db, kept, true);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(db_error(db, rc));
  }
  Statement statement(db, stmt, false);
  if (stmt == nullptr) return std::unexpected(AppError(DbFailure{0, "The SQL text holds no statement."}));
  auto more = TRY(holds_more(db, tail, sql.data() + sql.size()));
  if (more) return std::unexpected(AppError(DbFailure{0, "Multiple statements provided"}));
  statement.reusable_ = true;
  return statement;
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), reusable_(other.reusable_) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // Only a statement whose text was checked whole is kept for the next call.
  if (reusable_) {
    give_back(db_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  if (!value) return check_bind(sqlite3_bind_null(stmt_, index));
  return bind_text(index, std::string_view(*value));
}

Result<void> Statement::bind_real(int index, const std::optional<double>& value) {
  if (!value) return check_bind(sqlite3_bind_null(stmt_, index));
  return check_bind(sqlite3_bind_double(stmt_, index, *value));
}

Result<void> Statement::bind_integer(int index, const std::optional<std::int64_t>& value) {
  if (!value) return check_bind(sqlite3_bind_null(stmt_, index));
  return check_bind(sqlite3_bind_int64(stmt_, index, *value));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_, rc));
}

Result<void> Statement::run() {
  TRY(step());
  return {};
}

AppError Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return AppError(DbFailure{0, std::string("Invalid column type ") +
                                   storage_class_name(sqlite3_column_type(stmt_, column)) +
                                   " at index: " + std::to_string(column) + ", name: " + (name ? name : "")});
}

Result<std::string> Statement::text(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return std::unexpected(AppError(DbFailure{0, "Invalid column index: " + std::to_string(column)}));
  }
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(column_type_error(column));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(value)) {
    const char* name = sqlite3_column_name(stmt_, column);
    return std::unexpected(AppError(DbFailure{0, "Conversion error from type Text at index: " + std::to_string(column) +
                                                     ", name: " + (name ? name : "") + ", invalid UTF-8"}));
  }
  return value;
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column >= 0 && column < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  auto value = TRY(text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return std::unexpected(AppError(DbFailure{0, "Invalid column index: " + std::to_string(column)}));
  }
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(column_type_error(column));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (column >= 0 && column < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    return std::optional<std::int64_t>();
  }
  auto value = TRY(integer(column));
  return std::optional<std::int64_t>(value);
}

Result<std::optional<double>> Statement::optional_real(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return std::unexpected(AppError(DbFailure{0, "Invalid column index: " + std::to_string(column)}));
  }
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_FLOAT:
    case SQLITE_INTEGER:
      return std::optional<double>(sqlite3_column_double(stmt_, column));
    default:
      return std::unexpected(column_type_error(column));
  }
}

Result<void> execute(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto statement = TRY(Statement::prepare(db, sql));
  int index = 1;
  for (const auto text : texts) {
    TRY(statement.bind_text(index++, text));
  }
  return statement.run();
}

Result<void> run_batch(sqlite3* db, std::string_view sql) {
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(db_error(db, rc));
    }
    next = tail;
    if (raw == nullptr) continue;  // white space or a comment
    const int stepped = sqlite3_step(raw);
    sqlite3_finalize(raw);
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) return std::unexpected(db_error(db, stepped));
  }
  return {};
}

}  // namespace talvo
