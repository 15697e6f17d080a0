#include "app/store_commands.hpp"

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "state/app_state.hpp"
#include "store/ids_and_times.hpp"
#include "base/json_writer.hpp"
#include "store/rows.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

// Every store command holds the lock only while its statements run; answers are written after.
template <class Work>
auto with_connection(CommandContext& context, Work work) {
  auto lock = context.state->db.lock();
  return work(lock.connection());
}

Outcome answer_null(const Result<void>& done) {
  if (!done) return reject(done.error());
  return Reply::null();
}

// Rows of a query, bound by `bind`, each written to the answer as it is read; one bad row fails
// the whole list.
template <class Record, class Bind>
Outcome list_rows(CommandContext& context, const std::string& sql, Bind bind,
                  Result<Record> (*from_row)(const Statement&), void (*write)(std::string&, const Record&)) {
  std::string out = "[";
  auto listed = with_connection(context, [&](sqlite3* db) -> Result<void> {
    auto query = TRY(Statement::prepare(db, sql));
    TRY(bind(query));
    for (;;) {
      const bool row = TRY(query.step());
      if (!row) return {};
      auto record = TRY(from_row(query));
      if (out.size() > 1) out += ',';
      write(out, record);
    }
  });
  if (!listed) return reject(listed.error());
  out += ']';
  return Reply::json_text(std::move(out));
}

// A listing by project id, in created_at order and, for equal times, in the order the rows
// were written.
template <class Record>
Outcome list_by_project(CommandContext& context, std::string_view select_columns,
                        Result<Record> (*from_row)(const Statement&), void (*write)(std::string&, const Record&)) {
  const std::string sql = std::string(select_columns) + " WHERE project_id = ?1 ORDER BY created_at ASC, rowid ASC";
  auto bind = [&](Statement& query) { return query.bind_text(1, context.args.text("projectId")); };
  return list_rows(context, sql, bind, from_row, write);
}

// One record by id, or null.
template <class Record>
Outcome get_by_id(CommandContext& context, std::string_view select_columns,
                  Result<Record> (*from_row)(const Statement&), void (*write)(std::string&, const Record&)) {
  const std::string sql = std::string(select_columns) + " WHERE id = ?1";
  auto record = with_connection(context, [&](sqlite3* db) -> Result<std::optional<Record>> {
    auto query = TRY(Statement::prepare(db, sql));
    TRY(query.bind_text(1, context.args.text("id")));
    return first_row(query, from_row);
  });
  if (!record) return reject(record.error());
  if (!*record) return Reply::null();
  std::string out;
  write(out, **record);
  return Reply::json_text(std::move(out));
}

// Nodes of a query over ?1 projectId, ?2 count and ?3 skip.
Outcome list_node_page(CommandContext& context, const std::string& sql) {
  auto bind = [&](Statement& query) -> Result<void> {
    for (auto bound :
         {query.bind_text(1, context.args.text("projectId")), query.bind_integer(2, context.args.integer("count")),
          query.bind_integer(3, context.args.integer("skip"))}) {
      if (!bound) return bound;
    }
    return {};
  };
  return list_rows(context, sql, bind, node_from_row, append_node);
}

Result<void> bind_message(Statement& s, const Message& m) {
  for (auto bound :
       {s.bind_text(1, m.id), s.bind_text(2, m.project_id), s.bind_text(3, m.role), s.bind_text(4, m.content),
        s.bind_optional_text(5, m.plan_json), s.bind_text(6, m.created_at), s.bind_optional_text(7, m.meta_json)}) {
    if (!bound) return bound;
  }
  return {};
}

Outcome write_message_row(CommandContext& context, std::string_view sql) {
  const auto& message = context.args.record<Message>("message");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    auto statement = TRY(Statement::prepare(db, sql));
    TRY(bind_message(statement, message));
    return statement.run();
  }));
}

}  // namespace

Outcome cmd_create_project(CommandContext& context) {
  const std::string& name = context.args.text("name");
  auto project = with_connection(context, [&](sqlite3* db) -> Result<Project> {
    Project made{TRY(new_uuid_v4()), name, rfc3339_utc(std::chrono::system_clock::now()), std::nullopt};
    TRY(execute(db, "INSERT INTO projects (id, name, created_at, head_node_id) VALUES (?1, ?2, ?3, NULL)",
                {made.id, made.name, made.created_at}));
    return made;
  });
  if (!project) return reject(project.error());
  std::string out;
  write_project(out, *project);
  return Reply::json_text(std::move(out));
}

Outcome cmd_list_projects(CommandContext& context) {
  auto projects = with_connection(context, [&](sqlite3* db) -> Result<std::vector<Project>> {
    auto query =
        TRY(Statement::prepare(db, "SELECT id, name, created_at, head_node_id FROM projects ORDER BY created_at DESC"));
    return collect_rows(query, project_from_row);
  });
  if (!projects) return reject(projects.error());
  return Reply::json_text(write_list(*projects, write_project));
}

Outcome cmd_get_project(CommandContext& context) {
  auto project = with_connection(context, [&](sqlite3* db) { return find_project(db, context.args.text("id")); });
  if (!project) return reject(project.error());
  if (!*project) return Reply::null();
  std::string out;
  write_project(out, **project);
  return Reply::json_text(std::move(out));
}

Outcome cmd_rename_project(CommandContext& context) {
  return answer_null(with_connection(context, [&](sqlite3* db) {
    return execute(db, "UPDATE projects SET name = ?2 WHERE id = ?1",
                   {context.args.text("id"), context.args.text("name")});
  }));
}

Outcome cmd_set_head(CommandContext& context) {
  return answer_null(with_connection(context, [&](sqlite3* db) {
    return set_head_row(db, context.args.text("projectId"), context.args.optional_text("nodeId"));
  }));
}

Outcome cmd_list_nodes(CommandContext& context) {
  return list_by_project(context, kNodeSelectColumns, node_from_row, append_node);
}

// The agent reads only what a turn needs instead of every node of a project: the nodes of a
// plan's steps, the newest finished outputs, and the runs a reload left open.

Outcome cmd_list_step_nodes(CommandContext& context) {
  // A params_json that is not JSON, or whose step_id is not a text, names no step. Through the
  // step index: only the nodes of those steps are read.
  const std::string sql = std::string(kNodeSelectColumns) + " INDEXED BY nodes_step WHERE project_id = ?1 AND " +
                          std::string(kNodeStepId) +
                          " IN (SELECT value FROM json_each(?2)) ORDER BY created_at ASC, rowid ASC";
  const std::string step_ids = json_text_list(context.args.text_list("stepIds"));
  auto bind = [&](Statement& query) -> Result<void> {
    TRY(query.bind_text(1, context.args.text("projectId")));
    return query.bind_text(2, step_ids);
  };
  return list_rows(context, sql, bind, node_from_row, append_node);
}

Outcome cmd_list_output_nodes(CommandContext& context) {
  const std::string sql =
      std::string(kNodeSelectColumns) +
      " WHERE project_id = ?1 AND status = 'done' AND output_path IS NOT NULL AND output_path <> '' "
      "ORDER BY created_at DESC, rowid DESC LIMIT ?2 OFFSET ?3";
  return list_node_page(context, sql);
}

Outcome cmd_list_running_nodes(CommandContext& context) {
  // Projects newest first, as the project list gives them; each project's nodes in store order.
  const std::string sql = std::string(kNodeSelectColumns) +
                          " WHERE status = 'running' AND project_id IN (SELECT id FROM projects) ORDER BY "
                          "(SELECT created_at FROM projects WHERE projects.id = nodes.project_id) DESC, project_id, "
                          "created_at ASC, rowid ASC";
  return list_rows(
      context, sql, [](Statement&) -> Result<void> { return {}; }, node_from_row, append_node);
}

// Opening a project reads a window of it, not all of it: the newest messages, the newest
// timeline entries, the nodes the messages name, and an outline of what needs the whole project.

Outcome cmd_list_timeline_page(CommandContext& context) {
  // Entries newest first (an entry is as new as its newest node, in store order), `count` of them
  // after `skip`; all of their nodes, in store order. The entry index gives every node's entry
  // without reading its JSON, and the page's nodes without reading the others.
  const std::string entry(kTimelineEntry);
  const std::string sql =
      "WITH entries AS (SELECT " + entry +
      " AS entry, created_at AS at, rowid AS row_key FROM nodes INDEXED BY nodes_entry WHERE project_id = ?1), "
      "newest AS (SELECT entry, at, row_key, ROW_NUMBER() OVER (PARTITION BY entry ORDER BY at DESC, row_key DESC) "
      "AS k FROM entries), "
      "page AS (SELECT entry FROM newest WHERE k = 1 ORDER BY at DESC, row_key DESC LIMIT ?2 OFFSET ?3) " +
      std::string(kNodeSelectColumns) + " INDEXED BY nodes_entry WHERE project_id = ?1 AND " + entry +
      " IN (SELECT entry FROM page) ORDER BY created_at, rowid";
  return list_node_page(context, sql);
}

Outcome cmd_list_nodes_by_id(CommandContext& context) {
  // By key (the project only checked), not through the project's nodes.
  const std::string sql = std::string(kNodeSelectColumns) +
                          " WHERE +project_id = ?1 AND id IN (SELECT value FROM json_each(?2)) ORDER BY created_at "
                          "ASC, rowid ASC";
  const std::string ids = json_text_list(context.args.text_list("ids"));
  auto bind = [&](Statement& query) -> Result<void> {
    TRY(query.bind_text(1, context.args.text("projectId")));
    return query.bind_text(2, ids);
  };
  return list_rows(context, sql, bind, node_from_row, append_node);
}

Outcome cmd_project_outline(CommandContext& context) {
  // What the page shows of the whole project while it holds only a window of it: how many
  // messages, timeline entries and nodes there are, what the nodes cost, and the step -> node
  // choices of all messages, later ones winning (a choice that is not a text reads as "").
  struct Outline {
    std::int64_t messages = 0;
    std::int64_t entries = 0;
    std::int64_t nodes = 0;
    double cost_usd = 0;
    std::vector<std::pair<std::string, std::string>> versions;
  };
  const std::string& project_id = context.args.text("projectId");
  auto outline = with_connection(context, [&](sqlite3* db) -> Result<Outline> {
    Outline made;
    const std::string counts = "SELECT (SELECT COUNT(*) FROM messages WHERE project_id = ?1), (SELECT COUNT(DISTINCT " +
                               std::string(kTimelineEntry) +
                               ") FROM nodes INDEXED BY nodes_entry WHERE project_id = ?1), (SELECT COUNT(*) FROM "
                               "nodes WHERE project_id = ?1), "
                               "(SELECT TOTAL(cost_usd) FROM nodes WHERE project_id = ?1)";
    auto query = TRY(Statement::prepare(db, counts));
    TRY(query.bind_text(1, project_id));
    TRY(query.step());
    made.messages = TRY(query.integer(0));
    made.entries = TRY(query.integer(1));
    made.nodes = TRY(query.integer(2));
    made.cost_usd = TRY(query.optional_real(3)).value_or(0);
    auto choices = TRY(Statement::prepare(
        db,
        "SELECT choice.key, CASE WHEN choice.type = 'text' THEN choice.value ELSE '' END FROM messages, "
        "json_each(messages.meta_json, '$.current') AS choice WHERE messages.project_id = ?1 AND "
        "json_valid(messages.meta_json) AND json_type(messages.meta_json, '$.current') = 'object' ORDER BY "
        "messages.created_at, messages.rowid, choice.id"));
    TRY(choices.bind_text(1, project_id));
    std::map<std::string, std::size_t> at;
    for (;;) {
      const bool row = TRY(choices.step());
      if (!row) break;
      auto step = TRY(choices.text(0));
      auto node = TRY(choices.text(1));
      if (auto known = at.find(step); known != at.end()) {
        made.versions[known->second].second = std::move(node);
      } else {
        at.emplace(step, made.versions.size());
        made.versions.emplace_back(std::move(step), std::move(node));
      }
    }
    return made;
  });
  if (!outline) return reject(outline.error());
  std::string out = "{\"messages\":" + std::to_string(outline->messages) +
                    ",\"timelineEntries\":" + std::to_string(outline->entries) +
                    ",\"nodes\":" + std::to_string(outline->nodes) +
                    ",\"costUsd\":" + shortest_number_text(outline->cost_usd) + ",\"versions\":";
  JsonObjectWriter versions(out);
  for (const auto& [step, node] : outline->versions) versions.text(step, node);
  versions.finish();
  out += '}';
  return Reply::json_text(std::move(out));
}

Outcome cmd_get_node(CommandContext& context) {
  return get_by_id(context, kNodeSelectColumns, node_from_row, append_node);
}

Outcome cmd_insert_node(CommandContext& context) {
  const auto& node = context.args.record<Node>("node");
  return answer_null(with_connection(context, [&](sqlite3* db) { return insert_node_row(db, node); }));
}

Outcome cmd_update_node(CommandContext& context) {
  const auto& node = context.args.record<Node>("node");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    auto statement = TRY(Statement::prepare(
        db,
        "UPDATE nodes SET output_path = ?2, output_url = ?3, output_hash = ?4, output_kind = ?5, cost_usd = ?6, "
        "duration_ms = ?7, status = ?8, error = ?9, model_version = ?10, params_json = ?11 WHERE id = ?1"));
    Statement& s = statement;
    for (auto bound :
         {s.bind_text(1, node.id), s.bind_optional_text(2, node.output_path), s.bind_optional_text(3, node.output_url),
          s.bind_optional_text(4, node.output_hash), s.bind_optional_text(5, node.output_kind),
          s.bind_real(6, node.cost_usd), s.bind_integer(7, node.duration_ms), s.bind_text(8, node.status),
          s.bind_optional_text(9, node.error), s.bind_optional_text(10, node.model_version),
          s.bind_text(11, node.params_json)}) {
      if (!bound) return bound;
    }
    return s.run();
  }));
}

Outcome list_message_page(CommandContext& context, std::int64_t count) {
  // The `count` messages before `beforeId` (the newest when absent), reaching further back to the
  // newest message whose meta holds each member named in `reach`; store order. An id that is not
  // a message of the project has nothing before it.
  const std::string sql =
      "WITH ordered AS (SELECT rowid AS row_key, meta_json AS meta, id AS message_id, ROW_NUMBER() OVER (ORDER BY "
      "created_at, rowid) AS pos FROM messages WHERE project_id = ?1), "
      "cut AS (SELECT CASE WHEN ?2 IS NULL THEN (SELECT COUNT(*) + 1 FROM ordered) ELSE COALESCE((SELECT pos FROM "
      "ordered WHERE message_id = ?2), 0) END AS before), "
      "reached AS (SELECT MIN(found) AS pos FROM (SELECT (SELECT MAX(o.pos) FROM ordered o, cut WHERE o.pos < "
      "cut.before AND json_valid(o.meta) AND json_type(o.meta, '$.\"' || r.value || '\"') IS NOT NULL) AS found "
      "FROM json_each(?4) r)) " +
      std::string(kMessageSelectColumns) +
      " JOIN ordered ON messages.rowid = ordered.row_key, cut, reached WHERE ordered.pos < cut.before AND "
      "ordered.pos >= MIN(cut.before - ?3, COALESCE(reached.pos, cut.before - ?3)) ORDER BY ordered.pos";
  const std::string reach =
      json_text_list(context.args.optional_text_list("reach").value_or(std::vector<std::string>{}));
  auto bind = [&](Statement& query) -> Result<void> {
    for (auto bound : {query.bind_text(1, context.args.text("projectId")),
                       query.bind_optional_text(2, context.args.optional_text("beforeId")),
                       query.bind_integer(3, count), query.bind_text(4, reach)}) {
      if (!bound) return bound;
    }
    return {};
  };
  return list_rows(context, sql, bind, message_from_row, write_message);
}

Outcome list_first_messages(CommandContext& context, std::int64_t count) {
  // The `count` messages after `afterId` (from the start when absent), store order: a long chat
  // read from its top down. An id that is not a message of the project has nothing after it.
  const std::string sql =
      "WITH ordered AS (SELECT rowid AS row_key, id AS message_id, ROW_NUMBER() OVER (ORDER BY created_at, rowid) "
      "AS pos FROM messages WHERE project_id = ?1), "
      "cut AS (SELECT CASE WHEN ?2 IS NULL THEN 0 ELSE COALESCE((SELECT pos FROM ordered WHERE message_id = ?2), "
      "(SELECT COUNT(*) + 1 FROM ordered)) END AS after) " +
      std::string(kMessageSelectColumns) +
      " JOIN ordered ON messages.rowid = ordered.row_key, cut WHERE ordered.pos > cut.after ORDER BY ordered.pos "
      "LIMIT ?3";
  auto bind = [&](Statement& query) -> Result<void> {
    for (auto bound :
         {query.bind_text(1, context.args.text("projectId")),
          query.bind_optional_text(2, context.args.optional_text("afterId")), query.bind_integer(3, count)}) {
      if (!bound) return bound;
    }
    return {};
  };
  return list_rows(context, sql, bind, message_from_row, write_message);
}

Outcome cmd_list_messages(CommandContext& context) {
  // Without a count, every message of the project; with one, a page of them: before `beforeId`
  // (from the newest), or when `oldest` is true after `afterId` (from the first).
  const Json& count = context.args.json("count");
  const Json& oldest = context.args.json("oldest");
  if (!oldest.is_null() && !oldest.is_boolean()) {
    return std::unexpected(Rejection{
        "invalid args `oldest` for command `list_messages`: invalid value: " + oldest.dump() + ", expected a boolean",
        "invalid_args"});
  }
  if (count.is_null()) return list_by_project(context, kMessageSelectColumns, message_from_row, write_message);
  if (!count.is_number_integer() || (count.is_number_unsigned() ? false : count.get<std::int64_t>() < 0)) {
    return std::unexpected(Rejection{"invalid args `count` for command `list_messages`: invalid value: " +
                                         count.dump() + ", expected a non-negative integer",
                                     "invalid_args"});
  }
  const std::int64_t asked =
      count.is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(count.get<std::uint64_t>(), INT64_MAX))
          : count.get<std::int64_t>();
  if (oldest.is_boolean() && oldest.get<bool>()) return list_first_messages(context, asked);
  return list_message_page(context, asked);
}

Outcome cmd_get_message(CommandContext& context) {
  return get_by_id(context, kMessageSelectColumns, message_from_row, write_message);
}

Outcome cmd_insert_message(CommandContext& context) {
  return write_message_row(context,
                           "INSERT INTO messages (id, project_id, role, content, plan_json, created_at, meta_json) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

Outcome cmd_update_message(CommandContext& context) {
  return write_message_row(context,
                           "UPDATE messages SET project_id = ?2, role = ?3, content = ?4, plan_json = ?5, "
                           "created_at = ?6, meta_json = ?7 WHERE id = ?1");
}

Outcome cmd_update_message_meta(CommandContext& context) {
  return answer_null(with_connection(context, [&](sqlite3* db) {
    return execute(db, "UPDATE messages SET meta_json = ?2 WHERE id = ?1",
                   {context.args.text("id"), context.args.text("metaJson")});
  }));
}

Outcome cmd_get_setting(CommandContext& context) {
  const std::string& key = context.args.text("key");
  auto value = with_connection(context, [&](sqlite3* db) -> Result<std::optional<std::string>> {
    TRY(check_reserved_key(key));
    return read_setting(db, key);
  });
  if (!value) return reject(value.error());
  return Reply::json_text(optional_text_json(*value));
}

Outcome cmd_set_setting(CommandContext& context) {
  const std::string& key = context.args.text("key");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    TRY(check_reserved_key(key));
    return write_setting(db, key, context.args.text("value"));
  }));
}

Outcome cmd_delete_setting(CommandContext& context) {
  const std::string& key = context.args.text("key");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    TRY(check_reserved_key(key));
    return remove_setting(db, key);
  }));
}

}  // namespace talvo
