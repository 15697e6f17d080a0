#include "store/store_routines.hpp"

#include <chrono>
#include <limits>

#include "store/statement.hpp"

namespace talvo {

namespace {

std::int64_t unix_now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Result<std::optional<std::string>> read_setting(sqlite3* db, std::string_view key) {
  auto query = TRY(Statement::prepare(db, "SELECT value FROM settings WHERE key = ?1"));
  TRY(query.bind_text(1, key));
  auto row = TRY(query.step());
  if (!row) return std::optional<std::string>();
  auto value = TRY(query.text(0));
  return std::optional<std::string>(std::move(value));
}

Result<void> write_setting(sqlite3* db, std::string_view key, std::string_view value) {
  return execute(
      db, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
}

Result<void> remove_setting(sqlite3* db, std::string_view key) {
  return execute(db, "DELETE FROM settings WHERE key = ?1", {key});
}

Result<void> check_reserved_key(std::string_view key) {
  for (const auto prefix : reserved_key_prefixes) {
    if (key.starts_with(prefix)) return std::unexpected(AppError::msg(std::string(kReservedKeyRefusal)));
  }
  return {};
}

Result<std::optional<CacheEntry>> read_cache_entry(sqlite3* db, std::string_view key, std::int64_t max_age_secs) {
  auto query = TRY(Statement::prepare(db, "SELECT value, fetched_at FROM cache WHERE key = ?1"));
  TRY(query.bind_text(1, key));
  auto row = TRY(query.step());
  if (!row) return std::optional<CacheEntry>();
  auto value = TRY(query.text(0));
  auto fetched_at = TRY(query.integer(1));
  const bool fresh = saturating_sub(unix_now_seconds(), fetched_at) < max_age_secs;
  return std::optional<CacheEntry>(CacheEntry{std::move(value), fresh});
}

Result<std::optional<std::int64_t>> read_cache_age(sqlite3* db, std::string_view key) {
  auto query = TRY(Statement::prepare(db, "SELECT fetched_at FROM cache WHERE key = ?1"));
  TRY(query.bind_text(1, key));
  auto row = TRY(query.step());
  if (!row) return std::optional<std::int64_t>();
  auto fetched_at = TRY(query.integer(0));
  return std::optional<std::int64_t>(saturating_sub(unix_now_seconds(), fetched_at));
}

Result<void> write_cache_entry(sqlite3* db, std::string_view key, std::string_view value) {
  auto statement = TRY(Statement::prepare(db,
                                          "INSERT INTO cache (key, value, fetched_at) VALUES (?1, ?2, ?3)\n"
                                          "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                          "fetched_at = excluded.fetched_at"));
  TRY(statement.bind_text(1, key));
  TRY(statement.bind_text(2, value));
  TRY(statement.bind_integer(3, unix_now_seconds()));
  return statement.run();
}

Result<void> delete_cache_entry(sqlite3* db, std::string_view key) {
  return execute(db, "DELETE FROM cache WHERE key = ?1", {key});
}

std::optional<CacheEntry> cache_get_locked(Database& db, std::string_view key, std::int64_t max_age_secs) {
  auto lock = db.lock();
  auto entry = read_cache_entry(lock.connection(), key, max_age_secs);
  return entry ? std::move(*entry) : std::nullopt;
}

void cache_put_locked(Database& db, std::string_view key, std::string_view value) {
  auto lock = db.lock();
  (void)write_cache_entry(lock.connection(), key, value);
}

Result<void> set_head_row(sqlite3* db, std::string_view project_id, const std::optional<std::string>& node_id) {
  auto statement = TRY(Statement::prepare(db, "UPDATE projects SET head_node_id = ?2 WHERE id = ?1"));
  TRY(statement.bind_text(1, project_id));
  TRY(statement.bind_optional_text(2, node_id));
  return statement.run();
}

}  // namespace talvo
