#include "store/store_routines.hpp"

// Placeholder bodies until the project store lands.
namespace talvo {

namespace {
AppError pending() { return AppError::msg("The project store is not available yet."); }
}  // namespace

Result<std::optional<std::string>> read_setting(sqlite3*, std::string_view) { return std::unexpected(pending()); }
Result<void> write_setting(sqlite3*, std::string_view, std::string_view) { return std::unexpected(pending()); }
Result<void> remove_setting(sqlite3*, std::string_view) { return std::unexpected(pending()); }
Result<void> check_reserved_key(std::string_view) { return {}; }
Result<std::optional<CacheEntry>> read_cache_entry(sqlite3*, std::string_view, std::int64_t) {
  return std::unexpected(pending());
}
Result<void> write_cache_entry(sqlite3*, std::string_view, std::string_view) { return std::unexpected(pending()); }
Result<void> delete_cache_entry(sqlite3*, std::string_view) { return std::unexpected(pending()); }
Result<void> insert_node_row(sqlite3*, const Node&) { return std::unexpected(pending()); }
Result<void> set_head_row(sqlite3*, std::string_view, const std::optional<std::string>&) {
  return std::unexpected(pending());
}
Result<std::optional<Project>> find_project(sqlite3*, std::string_view) { return std::unexpected(pending()); }
std::string write_node(const Node&) { return "null"; }

}  // namespace talvo
