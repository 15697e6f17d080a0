#include "app/cache_commands.hpp"

#include "state/app_state.hpp"
#include "base/json_writer.hpp"
#include "store/statement.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

// DELETE FROM cache WHERE key NOT LIKE 'api:%' AND ...: the conditions come from the fixed
// prefix list only, never from input.
std::string cache_clear_sql() {
  std::string sql = "DELETE FROM cache WHERE ";
  bool first = true;
  for (const auto prefix : reserved_key_prefixes) {
    if (!first) sql += " AND ";
    first = false;
    sql += "key NOT LIKE '";
    sql += prefix;
    sql += "%'";
  }
  return sql;
}

}  // namespace

Outcome cmd_cache_get(CommandContext& context) {
  const std::string& key = context.args.text("key");
  auto entry = [&]() -> Result<std::optional<CacheEntry>> {
    auto lock = context.state->db.lock();
    TRY(check_reserved_key(key));
    return read_cache_entry(lock.connection(), key, context.args.integer("ttlSecs"));
  }();
  if (!entry) return reject(entry.error());
  if (!*entry) return Reply::null();
  std::string out = "[";
  append_json_string(out, (*entry)->value);
  out += (*entry)->fresh ? ",true]" : ",false]";
  return Reply::json_text(std::move(out));
}

Outcome cmd_cache_put(CommandContext& context) {
  const std::string& key = context.args.text("key");
  auto done = [&]() -> Result<void> {
    auto lock = context.state->db.lock();
    TRY(check_reserved_key(key));
    return write_cache_entry(lock.connection(), key, context.args.text("value"));
  }();
  if (!done) return reject(done.error());
  return Reply::null();
}

// How old a row is, so the page can keep a parsed answer and skip the table until it is stale.
Outcome cmd_cache_age(CommandContext& context) {
  const std::string& key = context.args.text("key");
  auto age = [&]() -> Result<std::optional<std::int64_t>> {
    auto lock = context.state->db.lock();
    TRY(check_reserved_key(key));
    return read_cache_age(lock.connection(), key);
  }();
  if (!age) return reject(age.error());
  if (!*age) return Reply::null();
  return Reply::json_text(std::to_string(**age));
}

Outcome cmd_cache_clear(CommandContext& context) {
  const std::string sql = cache_clear_sql();
  auto done = [&]() -> Result<void> {
    auto lock = context.state->db.lock();
    auto statement = TRY(Statement::prepare(lock.connection(), sql));
    return statement.run();
  }();
  if (!done) return reject(done.error());
  return Reply::null();
}

}  // namespace talvo
