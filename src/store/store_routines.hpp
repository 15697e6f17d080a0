#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/app_error.hpp"
#include "store/database.hpp"
#include "store/records.hpp"

// Routines other native code calls directly. Each takes the connection of a held database
// lock (AppState::db.lock()) and does not take the lock itself, except the two *_locked ones.
namespace talvo {

// Settings table. No reserved-key check: the account client is the one writer of those keys.
Result<std::optional<std::string>> read_setting(sqlite3* db, std::string_view key);
Result<void> write_setting(sqlite3* db, std::string_view key, std::string_view value);
Result<void> remove_setting(sqlite3* db, std::string_view key);

// Keys that begin with one of these (byte for byte) belong to the account client.
inline constexpr std::array<std::string_view, 4> reserved_key_prefixes = {
    "api:", "preview:", "pending:", "onboarding:"};
inline constexpr std::string_view kReservedKeyRefusal =
    "That setting belongs to the account and cannot be changed from here.";

// Refuses keys that belong to the account client, with the user-facing sentence.
Result<void> check_reserved_key(std::string_view key);

// Cache table: the stored value and whether it is younger than max_age_secs.
struct CacheEntry {
  std::string value;
  bool fresh = false;
};
Result<std::optional<CacheEntry>> read_cache_entry(sqlite3* db, std::string_view key, std::int64_t max_age_secs);
// Whole seconds since the row was written, or none without a row.
Result<std::optional<std::int64_t>> read_cache_age(sqlite3* db, std::string_view key);
Result<void> write_cache_entry(sqlite3* db, std::string_view key, std::string_view value);
Result<void> delete_cache_entry(sqlite3* db, std::string_view key);

// For native code's own cache rows: take the lock for the one statement, no reserved-key check.
// A database failure reads as no row, and a failed write is dropped.
std::optional<CacheEntry> cache_get_locked(Database& db, std::string_view key, std::int64_t max_age_secs);
void cache_put_locked(Database& db, std::string_view key, std::string_view value);

// Nodes and projects.
Result<void> insert_node_row(sqlite3* db, const Node& node);
Result<void> set_head_row(sqlite3* db, std::string_view project_id, const std::optional<std::string>& node_id);
Result<std::optional<Project>> find_project(sqlite3* db, std::string_view id);
// A node's JSON form, members in column order.
std::string write_node(const Node& node);

}  // namespace talvo
